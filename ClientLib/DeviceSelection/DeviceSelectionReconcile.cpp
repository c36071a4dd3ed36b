#include "DeviceSelectionReconcile.h"

#include <string.h>
#include <strings.h>

#include <string>

#include "DevicePreferred.h"
#include "DeviceSelectionDB.h"
#include "DeviceSelectionLog.h"
#include "DeviceSelectionOsDefault.h"

namespace
{
constexpr uint32_t kNone = DEVICE_SELECTION_NO_DEVICE;
constexpr const char* kSameAsSystem = "Same as system";

RuxLogCategory Category()
{
    return DeviceSelectionLogCategory();
}

struct Detail
{
    DeviceDetail d;
    bool valid = false;
    Detail() { DeviceDetailConstructDefault(&d, RuxAllocatorGetDefault()); }
    ~Detail() { DeviceDetailDestruct(&d); }
    Detail(const Detail&) = delete;
    Detail& operator=(const Detail&) = delete;
    const char* name() const { return RuxStringCStr(&d.name); }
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

uint32_t RecordCount(const DeviceListRecord* record)
{
    return record->count < DEVICE_LIST_MAX_ENTRIES ? record->count : DEVICE_LIST_MAX_ENTRIES;
}
std::string EntryName(const DeviceListEntry& e)
{
    return std::string(e.name, strnlen(e.name, sizeof(e.name) - 1));
}
std::string EntryId(const DeviceListEntry& e)
{
    return std::string(e.id, strnlen(e.id, sizeof(e.id) - 1));
}

uint32_t TypeBit(uint32_t type)
{
    if (type == DEVICE_TYPE_SPEAKER)
        return DEVICE_PROPERTY_SPEAKER;
    return type == DEVICE_TYPE_MICROPHONE ? static_cast<uint32_t>(DEVICE_PROPERTY_MICROPHONE) : 0u;
}

size_t Size(const CurrentDeviceList* list)
{
    return list != nullptr ? RuxVectorSize(&list->devices) : 0;
}
uint32_t Selected(const CurrentDeviceList* list)
{
    return list->selectedIndex.load(std::memory_order_relaxed);
}
void Select(CurrentDeviceList* list, uint32_t index)
{
    list->selectedIndex.store(index, std::memory_order_relaxed);
}
DeviceDetail* At(CurrentDeviceList* list, uint32_t index)
{
    return index < kNone && index < Size(list) ? RuxVectorAt(&list->devices, index) : nullptr;
}
const char* NameAt(CurrentDeviceList* list, uint32_t index)
{
    DeviceDetail* d = At(list, index);
    return d != nullptr ? RuxStringCStr(&d->name) : "";
}

// First entry whose name equals name byte for byte.
uint32_t FindDeviceIndexByName(CurrentDeviceList* list, const char* name)
{
    for (size_t i = 0; i < Size(list) && i < kNone; ++i)
    {
        if (strcmp(RuxStringCStr(&RuxVectorAtConst(&list->devices, i)->name), name) == 0)
            return static_cast<uint32_t>(i);
    }
    return kNone;
}

void CopyPrevious(CurrentDeviceList* list, Detail* previous)
{
    DeviceDetail* selected = DeviceSelectionManagerSelected_(list);
    if (selected != nullptr && DeviceDetailAssign(&previous->d, selected) != nullptr)
        previous->valid = true;
}

void StoreSelectedOrLog(uint32_t type, CurrentDeviceList* list)
{
    DeviceSelectionManagerStoreSelected_(type, DeviceSelectionManagerSelected_(list));
}

// ---- Camera ----
void SelectCamera(CurrentDeviceList* list, const DeviceListRecord* record, bool useListSelection,
                  bool retainPrevious, const Detail& previous)
{
    if (DeviceSelectionManagerMethod_() == 1)
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, Category(),
                     "Working in Kiosk mode - Should select kiosk camera only");
        SelectKioskDevice(DEVICE_TYPE_CAMERA);
        return;
    }
    if (useListSelection && record->selectedIndex < Size(list) && record->selectedIndex < kNone)
    {
        Select(list, record->selectedIndex);
        RUX_LOG(RUX_LOG_INFO, Category(), "Using previously selected camera = %s",
                NameAt(list, record->selectedIndex));
        return;
    }
    uint32_t candidate = kNone;
    if (Size(list) == 1)
        candidate = 0;
    else if (Size(list) > 1)
        candidate = DeviceSelectionDBSelectVideoDevice(&list->devices, nullptr);
    if (candidate < Size(list))
    {
        Select(list, candidate);
        RUX_LOG(RUX_LOG_INFO, Category(),
                "Modification of camera list led to selection of new camera= %s",
                NameAt(list, candidate));
        return;
    }
    const uint32_t preferred =
        DeviceSelectionGetHighPreferredDevice(&list->devices, DEVICE_TYPE_CAMERA);
    if (preferred < Size(list))
    {
        Select(list, preferred);
        RUX_LOG(RUX_LOG_INFO, Category(),
                "Modification of camera list led to selection of recommended camera = %s",
                NameAt(list, preferred));
        return;
    }
    if (previous.valid && retainPrevious)
    {
        const uint32_t index = DeviceSelectionIsDeviceInList(&list->devices, &previous.d);
        if (index < Size(list))
        {
            Select(list, index);
            RUX_LOG(RUX_LOG_INFO, Category(),
                    "Retained previous camera = %s after modification of camera list",
                    NameAt(list, index));
        }
        else
        {
            RUX_LOG_TEXT(RUX_LOG_INFO, Category(),
                         "Modification of camera list led to selection no camera");
        }
        return;
    }
    if (Size(list) > 0)
    {
        Select(list, 0);
        RUX_LOG(RUX_LOG_INFO, Category(),
                "Modification of camera list led to selection of first camera from list= %s",
                NameAt(list, 0));
    }
}

// ---- Single audio list ----
void LogPreferred(uint32_t type, const char* name)
{
    if (type == DEVICE_TYPE_MICROPHONE)
        RUX_LOG(RUX_LOG_INFO, Category(), "Selecting the preferred microphone in the list = %s",
                name);
    else
        RUX_LOG(RUX_LOG_INFO, Category(), "Selecting the preferred speaker in the list = %s", name);
}

void SelectSingleAudioList(CurrentDeviceList* list)
{
    const uint32_t type = list->type;
    const bool preferredFirst = DeviceSelectionManagerPreferredFirst_();
    auto selectPreferred = [&]
    {
        const uint32_t index = DeviceSelectionGetHighPreferredDevice(&list->devices, type);
        if (index < Size(list))
        {
            Select(list, index);
            LogPreferred(type, NameAt(list, index));
        }
    };
    if (preferredFirst)
        selectPreferred();
    if (Selected(list) == kNone && Size(list) == 1)
    {
        Select(list, 0);
        RUX_LOG(RUX_LOG_INFO, Category(),
                type == DEVICE_TYPE_MICROPHONE ? "Selecting the only microphone in the list = %s"
                                               : "Selecting the only speaker in the list = %s",
                NameAt(list, 0));
    }
    if (Selected(list) == kNone)
    {
        Text name, id;
        if (NabroClientGetOSDefaultDevice(type, list->deviceManager, &name.s, &id.s, true) &&
            name.c()[0] != '\0')
        {
            const uint32_t index = FindDeviceIndexByName(list, name.c());
            if (index != kNone)
            {
                Select(list, index);
                RUX_LOG(RUX_LOG_INFO, Category(),
                        type == DEVICE_TYPE_MICROPHONE ? "Selecting default system microphone = %s "
                                                       : "Selecting default system speaker = %s ",
                        name.c());
                DeviceDetail* entry = At(list, index);
                if (strcasecmp(RuxStringCStr(&entry->id), id.c()) != 0)
                    RuxStringAssign(&entry->id, &id.s);
            }
        }
    }
    if (Selected(list) == kNone && !preferredFirst)
        selectPreferred();
    if (Selected(list) == kNone && Size(list) > 0)
    {
        Select(list, 0);
        RUX_LOG(RUX_LOG_INFO, Category(), "Selecting first %s %s from the list",
                DeviceTypeName(type), NameAt(list, 0));
    }
    if (type == DEVICE_TYPE_MICROPHONE && Selected(list) != kNone)
        SelectAecAndAgcForAudioDevice(9, 0);
}

// ---- The audio pair ----
void SelectAudioPair(CurrentDeviceList* list, CurrentDeviceList* other, bool retainPrevious,
                     const Detail& previous, const Detail& previousOther,
                     const RuxVector_DeviceDetail* audio)
{
    CurrentDeviceList* microphones = list->type == DEVICE_TYPE_MICROPHONE ? list : other;
    CurrentDeviceList* speakers = list->type == DEVICE_TYPE_MICROPHONE ? other : list;
    uint32_t mic = kNone;
    uint32_t spk = kNone;
    auto setIndex = [&](CurrentDeviceList* l, uint32_t index)
    {
        Select(l, index);
        (l == microphones ? mic : spk) = index;
    };

    // 1. The history.
    {
        Detail historyMic, historySpk;
        uint32_t unionMic = kNone, unionSpk = kNone;
        if (DeviceSelectionDBSelectAudioDevices(audio, &unionMic, &unionSpk, &historyMic.d,
                                                &historySpk.d))
        {
            setIndex(speakers, DeviceSelectionIsDeviceInList(&speakers->devices, &historySpk.d));
            setIndex(microphones,
                     DeviceSelectionIsDeviceInList(&microphones->devices, &historyMic.d));
            if (DeviceDetail* m = At(microphones, mic))
                m->properties = historyMic.d.properties;
            RUX_LOG(RUX_LOG_INFO, Category(),
                    "Modification of %s list led to selection of microphone = %s & speaker = %s "
                    "from DB, properties = %d",
                    DeviceTypeName(list->type), NameAt(microphones, mic), NameAt(speakers, spk),
                    static_cast<int>(historyMic.d.properties));
            DeviceSelectionManagerSetFirstAutoChoiceMade_();
            return;
        }
    }
    const bool preferredFirst = DeviceSelectionManagerPreferredFirst_();
    auto selectPreferred = [&]
    {
        for (CurrentDeviceList* l : {microphones, speakers})
        {
            if ((l == microphones ? mic : spk) != kNone)
                continue;
            const uint32_t index = DeviceSelectionGetHighPreferredDevice(&l->devices, l->type);
            if (index < Size(l))
                setIndex(l, index);
        }
    };
    // 2.
    if (preferredFirst)
        selectPreferred();
    // 3. What was selected before.
    bool retained = false;
    if ((mic == kNone || spk == kNone) && previous.valid && retainPrevious)
    {
        auto take = [&](CurrentDeviceList* l, const Detail& d)
        {
            const uint32_t index = DeviceSelectionIsDeviceInList(&l->devices, &d.d);
            setIndex(l, index < Size(l) ? index : kNone);
            if (l == microphones && index < Size(l))
                At(l, index)->properties = d.d.properties;
        };
        take(list, previous);
        if (previousOther.valid)
        {
            take(other, previousOther);
            retained = true;
        }
    }
    // 4. A list of one device.
    if ((mic == kNone || spk == kNone) && Size(list) == 1 &&
        (list == microphones ? mic : spk) == kNone)
        setIndex(list, 0);
    if ((mic == kNone || spk == kNone) && Size(other) == 1 &&
        (other == microphones ? mic : spk) == kNone)
        setIndex(other, 0);
    // 5. The operating system's defaults.
    if (mic == kNone || spk == kNone)
    {
        Text micName, micId, spkName, spkId;
        if (NabroClientGetOSDefaultDevice(DEVICE_TYPE_MICROPHONE, microphones->deviceManager,
                                          &micName.s, &micId.s, true) &&
            NabroClientGetOSDefaultDevice(DEVICE_TYPE_SPEAKER, speakers->deviceManager, &spkName.s,
                                          &spkId.s, true))
        {
            const bool bothEmpty = mic == kNone && spk == kNone;
            bool micFound = false, spkFound = false;
            if (mic == kNone && (mic = FindDeviceIndexByName(microphones, micName.c())) != kNone)
            {
                micFound = true;
                DeviceDetail* entry = At(microphones, mic);
                if (strcasecmp(RuxStringCStr(&entry->id), micId.c()) != 0)
                    RuxStringAssign(&entry->id, &micId.s);
            }
            if (spk == kNone && (spk = FindDeviceIndexByName(speakers, spkName.c())) != kNone)
            {
                spkFound = true;
                DeviceDetail* entry = At(speakers, spk);
                if (strcasecmp(RuxStringCStr(&entry->id), spkId.c()) != 0)
                    RuxStringAssign(&entry->id, &spkId.s);
            }
            if (bothEmpty && micFound && spkFound)
                RUX_LOG(RUX_LOG_INFO, Category(),
                        "Selecting default system microphone = %s & default speaker = %s",
                        micName.c(), spkName.c());
            Select(microphones, mic);
            Select(speakers, spk);
        }
    }
    // 6.
    if (!preferredFirst)
        selectPreferred();
    // 7. The first devices.
    if (spk == kNone && Size(speakers) > 0)
    {
        setIndex(speakers, 0);
        RUX_LOG(RUX_LOG_INFO, Category(), "Selecting first speaker %s from the list",
                NameAt(speakers, 0));
    }
    if (mic == kNone && Size(microphones) > 0)
    {
        setIndex(microphones, 0);
        RUX_LOG(RUX_LOG_INFO, Category(), "Selecting first microphone %s from the list",
                NameAt(microphones, 0));
    }
    // 8.
    if (mic == kNone && spk == kNone)
        RUX_LOG_TEXT(RUX_LOG_WARNING, Category(),
                     "No Mic and Speaker could be selected after device list modification");
    else if (spk == kNone)
        RUX_LOG(RUX_LOG_WARNING, Category(),
                "No speaker could be selected after device list modification. Selected mic = %s",
                NameAt(microphones, mic));
    else if (mic == kNone)
        RUX_LOG(RUX_LOG_WARNING, Category(),
                "No mic could be selected after device list modification. Selected speaker = %s",
                NameAt(speakers, spk));
    // 9. One physical device for both, unless the pair was kept from before.
    if (mic != kNone && spk != kNone)
    {
        if (!retained)
        {
            uint32_t m = mic, s = spk;
            if (FinalizeAudioDeviceSelection(&microphones->devices, &speakers->devices, &m, &s,
                                             nullptr, nullptr) &&
                m < Size(microphones) && s < Size(speakers))
            {
                setIndex(microphones, m);
                setIndex(speakers, s);
            }
        }
        SelectAecAndAgcForAudioDevice(9, 0);
        RUX_LOG(RUX_LOG_INFO, Category(),
                "Modification of %s list led to selection of microphone = %s & speaker = %s "
                "properties = %d",
                DeviceTypeName(list->type), NameAt(microphones, mic), NameAt(speakers, spk),
                static_cast<int>(At(microphones, mic)->properties));
    }
    // 10.
    DeviceSelectionManagerSetFirstAutoChoiceMade_();
}

void SelectAudioHistoryBased(CurrentDeviceList* list, const DeviceListRecord* record,
                             bool useListSelection, bool retainPrevious, const Detail& previous)
{
    const uint32_t type = list->type;
    if (useListSelection && record->selectedIndex < Size(list) && record->selectedIndex < kNone)
    {
        Select(list, record->selectedIndex);
        if (type == DEVICE_TYPE_MICROPHONE)
            SelectAecAndAgcForAudioDevice(1, 0);
        DeviceSelectionManagerSetFirstAutoChoiceMade_();
        RUX_LOG(RUX_LOG_INFO, Category(),
                "Modification %s list led to selecting previously selected %s = %s",
                DeviceTypeName(type), DeviceTypeName(type), NameAt(list, record->selectedIndex));
        return;
    }
    CurrentDeviceList* other = DeviceSelectionManagerList_(
        type == DEVICE_TYPE_MICROPHONE ? DEVICE_TYPE_SPEAKER : DEVICE_TYPE_MICROPHONE);
    if (other == nullptr)
    {
        SelectSingleAudioList(list);
        return;
    }
    if (Size(other) == 0)
        return;
    Detail previousOther;
    CopyPrevious(other, &previousOther);
    Select(other, kNone);
    RuxVector_DeviceDetail audio;
    RuxVectorConstructDefault(&audio, list->allocator);
    CurrentDeviceList* speakers = type == DEVICE_TYPE_SPEAKER ? list : other;
    CurrentDeviceList* microphones = type == DEVICE_TYPE_SPEAKER ? other : list;
    if (CreateVectorUnionSet(&speakers->devices, &microphones->devices, &audio))
        SelectAudioPair(list, other, retainPrevious, previous, previousOther, &audio);
    RuxVectorDestruct(&audio);
}

void SelectAudioOsDefault(CurrentDeviceList* list, bool keepSelection, bool initializing,
                          const Detail& previous)
{
    const uint32_t type = list->type;
    if (!keepSelection)
    {
        SelectOsDefaultAudioDevices(initializing);
        return;
    }
    const uint32_t index =
        previous.valid ? DeviceSelectionIsDeviceInList(&list->devices, &previous.d) : kNone;
    if (index < Size(list))
    {
        Select(list, index);
        if (type == DEVICE_TYPE_MICROPHONE)
        {
            At(list, index)->properties = previous.d.properties;
            RUX_LOG(RUX_LOG_INFO, Category(),
                    "Modification of %s list led to selecting existing %s =  %s with properties = "
                    "%d",
                    DeviceTypeName(type), DeviceTypeName(type), NameAt(list, index),
                    static_cast<int>(previous.d.properties));
        }
        else
        {
            RUX_LOG(RUX_LOG_INFO, Category(),
                    "Modification of %s list led to selecting existing %s =  %s",
                    DeviceTypeName(type), DeviceTypeName(type), NameAt(list, index));
        }
        return;
    }
    RUX_LOG(RUX_LOG_WARNING, Category(), "Modification of %s list led to selecting no device",
            DeviceTypeName(type));
}

bool AudioType(uint32_t type)
{
    return type == DEVICE_TYPE_SPEAKER || type == DEVICE_TYPE_MICROPHONE;
}

// The selector's common end: the microphone's settings for its cause, the speaker's log, and
// the "Selected" key.
void AfterAutomaticSelection(CurrentDeviceList* list, uint32_t index, uint32_t micCause,
                             uint32_t speakerCause, bool initializing)
{
    if (list->type == DEVICE_TYPE_MICROPHONE)
        SelectAecAndAgcForAudioDevice(micCause, 0);
    else if (!initializing)
        SelectAecAndAgcForAudioDevice(speakerCause, 0);
    (void)index;
}

uint32_t SelectNamedDevice(uint32_t type, const char* name, const char* id, bool initializing)
{
    CurrentDeviceList* list = DeviceSelectionManagerList_(type);
    const uint32_t index = FindDeviceIndexByName(list, name);
    if (index == kNone)
        return kNone;
    if (Selected(list) == index)
    {
        RUX_LOG(RUX_LOG_INFO, Category(), "Selected %s is same - %s", DeviceTypeName(type), name);
        return index;
    }
    Select(list, index);
    DeviceDetail* entry = At(list, index);
    if (id != nullptr && strcasecmp(RuxStringCStr(&entry->name), kSameAsSystem) == 0 &&
        strcasecmp(RuxStringCStr(&entry->id), id) != 0)
        RuxStringAssignCStr(&entry->id, id);
    if (type == DEVICE_TYPE_SPEAKER)
        RUX_LOG(RUX_LOG_INFO, Category(), "Selecting default system speaker = %s ", name);
    AfterAutomaticSelection(list, index, initializing ? 4 : 6, 12, initializing);
    StoreSelectedOrLog(type, list);
    return index;
}
}  // namespace

bool IsSameDeviceEntry(uint32_t type, const char* nameA, const char* idA, const char* nameB,
                       const char* idB)
{
    if (nameA == nullptr || idA == nullptr || nameB == nullptr || idB == nullptr ||
        nameA[0] == '\0' || idA[0] == '\0' || nameB[0] == '\0' || idB[0] == '\0')
        return false;
    if (strcasecmp(idA, idB) != 0)
        return false;
    if (IsGenericDeviceName(nameA, nullptr) || IsGenericDeviceName(nameB, nullptr))
        return true;
    return DeviceSelectionDBIsSameDeviceName(type, nameA, nameB);
}

bool IsDeviceListChanged(const CurrentDeviceList* list, const DeviceListRecord* record)
{
    const uint32_t count = RecordCount(record);
    if (RuxVectorSize(&list->devices) != count)
        return true;
    for (uint32_t r = 0; r < count; ++r)
    {
        const std::string name = EntryName(record->entries[r]);
        const std::string id = EntryId(record->entries[r]);
        bool found = false;
        for (size_t i = 0; i < RuxVectorSize(&list->devices) && !found; ++i)
        {
            const DeviceDetail* d = RuxVectorAtConst(&list->devices, i);
            found = IsSameDeviceEntry(list->type, RuxStringCStr(&d->name), RuxStringCStr(&d->id),
                                      name.c_str(), id.c_str());
        }
        if (!found)
            return true;
    }
    return false;
}

bool DeviceSelectionDeviceListModified(uint32_t type, const DeviceListRecord* record,
                                       CurrentDeviceList* list, bool useListSelection,
                                       bool retainPrevious, bool initializing, bool keepSelection,
                                       bool forceReselect)
{
    if (record == nullptr || list == nullptr)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Invalid parameter");
        return false;
    }
    const uint32_t count = RecordCount(record);
    bool changed = IsDeviceListChanged(list, record);
    if (!changed && useListSelection && record->selectedIndex < count &&
        record->selectedIndex < kNone)
    {
        DeviceDetail* selected = DeviceSelectionManagerSelected_(list);
        const DeviceListEntry& e = record->entries[record->selectedIndex];
        changed = selected != nullptr &&
                  (strcasecmp(RuxStringCStr(&selected->name), EntryName(e).c_str()) != 0 ||
                   strcasecmp(RuxStringCStr(&selected->id), EntryId(e).c_str()) != 0);
    }
    if (!changed && !forceReselect)
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, Category(), "Device list is NOT changed");
        return false;
    }
    Detail previous;
    CopyPrevious(list, &previous);
    RuxVectorClear(&list->devices);
    for (uint32_t r = 0; r < count; ++r)
    {
        const DeviceListEntry& e = record->entries[r];
        DeviceDetail detail;
        if (!DeviceDetailConstructDefault(&detail, list->allocator))
            continue;
        const std::string name = EntryName(e);
        const std::string id = EntryId(e);
        RuxStringAssignCStrLen(&detail.name, name.data(), name.size());
        RuxStringAssignCStrLen(&detail.id, id.data(), id.size());
        // The type bits follow the list, so the identity rules never take a microphone for a
        // speaker of the same device.
        detail.properties =
            (e.properties & ~(DEVICE_PROPERTY_SPEAKER | DEVICE_PROPERTY_MICROPHONE)) |
            TypeBit(type);
        RuxVectorPushBack(&list->devices, &detail);
        DeviceDetailDestruct(&detail);
    }
    Select(list, kNone);
    if (RuxVectorSize(&list->devices) == 0)
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, Category(), "Failed to create new device list");
        return false;
    }
    const uint32_t method = DeviceSelectionManagerMethod_();
    if (type == DEVICE_TYPE_CAMERA)
    {
        SelectCamera(list, record, useListSelection, retainPrevious, previous);
    }
    else if (method == 1)
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, Category(),
                     "Working in Kiosk mode - Should select kiosk audio devices only");
        SelectKioskDevice(type);
    }
    else if (method == 2 || method == 3)
    {
        SelectAudioOsDefault(list, keepSelection, initializing, previous);
    }
    else
    {
        SelectAudioHistoryBased(list, record, useListSelection, retainPrevious, previous);
    }
    return true;
}

bool SelectKioskDevice(uint32_t type)
{
    CurrentDeviceList* list = DeviceSelectionManagerList_(type);
    if (list == nullptr)
    {
        RUX_LOG(RUX_LOG_WARNING, Category(), "No kiosk devices of type %s in current device list",
                DeviceTypeName(type));
        return false;
    }
    Detail kiosk;
    if (!DeviceSelectionManagerGetKioskDeviceDetail(type, &kiosk.d))
    {
        RUX_LOG(RUX_LOG_INFO, Category(), "No kiosk devices of type %s selected",
                DeviceTypeName(type));
        Select(list, kNone);
        return false;
    }
    const uint32_t index = DeviceSelectionIsDeviceInList(&list->devices, &kiosk.d);
    if (index >= Size(list))
    {
        Select(list, kNone);
        RUX_LOG(RUX_LOG_WARNING, Category(),
                "Kiosk %s is not in device list - no selection is made", DeviceTypeName(type));
        return false;
    }
    Select(list, index);
    if (type == DEVICE_TYPE_MICROPHONE)
    {
        SelectAecAndAgcForAudioDevice(0, 0);
        RUX_LOG(RUX_LOG_INFO, Category(), "Kiosk mic selected is %s with properties = %d",
                NameAt(list, index), static_cast<int>(At(list, index)->properties));
    }
    else
    {
        RUX_LOG(RUX_LOG_INFO, Category(), "Kiosk %s selected is %s", DeviceTypeName(type),
                NameAt(list, index));
    }
    return true;
}

uint32_t SelectOSDefaultDevice(uint32_t type, bool initializing)
{
    if (!AudioType(type))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "Device type %u is unknown", type);
        return kNone;
    }
    CurrentDeviceList* list = DeviceSelectionManagerList_(type);
    if (list == nullptr)
        return kNone;
    Text name, id;
    if (!NabroClientGetOSDefaultDevice(type, list->deviceManager, &name.s, &id.s, initializing) ||
        name.c()[0] == '\0')
        return kNone;
    return SelectNamedDevice(type, name.c(), id.c(), initializing);
}

uint32_t SelectGivenOSDefaultDevice(uint32_t type, const char* name, bool initializing)
{
    if (!AudioType(type))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "Device type %u is unknown", type);
        return kNone;
    }
    if (name == nullptr || name[0] == '\0')
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "device name is invalid");
        return kNone;
    }
    if (DeviceSelectionManagerList_(type) == nullptr)
        return kNone;
    return SelectNamedDevice(type, name, nullptr, initializing);
}

uint32_t SelectUserSelectedOsDefaultDevice(uint32_t type, bool initializing)
{
    if (!AudioType(type))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "Device type %u is unknown", type);
        return kNone;
    }
    CurrentDeviceList* list = DeviceSelectionManagerList_(type);
    if (list == nullptr)
    {
        RUX_LOG(RUX_LOG_WARNING, Category(), "No devices of type %s in current device list",
                DeviceTypeName(type));
        return kNone;
    }
    Detail user;
    if (!DeviceSelectionManagerGetOsDefaultDeviceDetail(type, &user.d))
        return kNone;
    const uint32_t index = DeviceSelectionIsDeviceInList(&list->devices, &user.d);
    if (index >= Size(list))
        return kNone;
    if (Selected(list) != index)
    {
        Select(list, index);
        if (type == DEVICE_TYPE_MICROPHONE)
        {
            SelectAecAndAgcForAudioDevice(initializing ? 3 : 7, 0);
        }
        else if (!initializing)
        {
            SelectAecAndAgcForAudioDevice(11, 0);
            RUX_LOG(RUX_LOG_INFO, Category(), "Selecting user specified %s %s in OS default mode",
                    DeviceTypeName(type), NameAt(list, index));
        }
    }
    else
    {
        RUX_LOG(RUX_LOG_INFO, Category(), "Selected %s is same - %s", DeviceTypeName(type),
                NameAt(list, index));
    }
    StoreSelectedOrLog(type, list);
    return index;
}

uint32_t SelectFirstDeviceInList(uint32_t type, bool initializing)
{
    CurrentDeviceList* list = DeviceSelectionManagerList_(type);
    if (list == nullptr)
        return kNone;
    if (Size(list) == 0)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "There are no device of type %d to select",
                static_cast<int>(type));
        return kNone;
    }
    Select(list, 0);
    // The microphone's cause compares with the stored selection, so it runs before the key is
    // overwritten.
    if (type == DEVICE_TYPE_MICROPHONE)
    {
        SelectAecAndAgcForAudioDevice(initializing ? 5 : 8, 0);
        RUX_LOG(RUX_LOG_INFO, Category(),
                "Selecting first microphone in device list = %s & set properties to %d",
                NameAt(list, 0), static_cast<int>(At(list, 0)->properties));
    }
    else if (type == DEVICE_TYPE_SPEAKER)
    {
        RUX_LOG(RUX_LOG_INFO, Category(), "Selecting first speaker %s from the device list",
                NameAt(list, 0));
        if (!initializing)
            SelectAecAndAgcForAudioDevice(13, 0);
    }
    else
    {
        RUX_LOG(RUX_LOG_INFO, Category(), "Selecting first camera %s from the device list",
                NameAt(list, 0));
    }
    StoreSelectedOrLog(type, list);
    return 0;
}

bool SelectOsDefaultAudioDevices(bool initializing)
{
    bool both = true;
    for (uint32_t type : {DEVICE_TYPE_MICROPHONE, DEVICE_TYPE_SPEAKER})
    {
        uint32_t index = SelectUserSelectedOsDefaultDevice(type, initializing);
        if (index == kNone)
            index = SelectOSDefaultDevice(type, initializing);
        if (index == kNone && !initializing)
            index = SelectFirstDeviceInList(type, initializing);
        both = both && index != kNone;
    }
    return both;
}
