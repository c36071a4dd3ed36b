/*
 * Keeps two in-memory histories of device choices, one for video and one for audio, and mirrors
 * them as text lists in the app configuration. Each entry pairs a set of devices with the
 * positions of the chosen ones, and new entries go in at the front, so index 0 is the latest
 * insertion. Initialising parses the stored text into entries, a lookup matches the devices
 * present now against them, and an update merges a new choice in and writes the whole history
 * back. The configuration pointer has to be set before initialising, or nothing is loaded. A
 * global mutex covers creating and removing the histories, while each history's own mutex covers
 * its entries.
 */
#include "DeviceSelectionDB.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <atomic>
#include <mutex>
#include <string_view>
#include <utility>

#include "DevicePreferred.h"
#include "DeviceSelectionLog.h"

// ---- DeviceSetMap ----

bool DeviceSetMapListConstructDefault(DeviceSetMap* entry, RuxAllocator* allocator)
{
    if (entry == nullptr || allocator == nullptr)
        return false;
    // The no-device index marks a position as unused; the readers and writers below treat a value
    // at or above it as no choice.
    for (uint32_t& index : entry->selection) index = DEVICE_SELECTION_NO_DEVICE;
    RuxVectorConstructDefault(&entry->devices, allocator);
    return true;
}

// Builds entry in raw memory. The devices go first because only they can fail; on null the
// selection has not been set, so the entry must not be used.
DeviceSetMap* DeviceSetMapConstructCopy(DeviceSetMap* entry, const DeviceSetMap* other)
{
    if (RuxVectorConstructCopy(&entry->devices, &other->devices) == nullptr)
        return nullptr;
    memcpy(entry->selection, other->selection, sizeof(entry->selection));
    return entry;
}

// Expects an entry that is already constructed, unlike the copy constructor above. The selection
// is copied only once the devices have been assigned, so a failed assignment returns null with the
// old selection still in place.
DeviceSetMap* DeviceSetMapAssign(DeviceSetMap* entry, const DeviceSetMap* other)
{
    if (entry == other)
        return entry;
    if (RuxVectorAssign(&entry->devices, &other->devices) == nullptr)
        return nullptr;
    memcpy(entry->selection, other->selection, sizeof(entry->selection));
    return entry;
}

void DeviceSetMapDestruct(DeviceSetMap* entry)
{
    RuxVectorDestruct(&entry->devices);
}

// Compares the devices alone: two maps with the same set but different chosen devices count as
// equal here. CompareDeviceSets answers 1 for equal sets; its other answers tell how the sets
// differ.
bool DeviceSetMapEqual(const DeviceSetMap* a, const DeviceSetMap* b)
{
    return CompareDeviceSets(&a->devices, &b->devices) == 1;
}

// Orders by number of devices, then by the raw bytes of the selection. The devices themselves play
// no part, so two maps of which neither is less can still hold different devices and be unequal
// under DeviceSetMapEqual.
bool DeviceSetMapLess(const DeviceSetMap* a, const DeviceSetMap* b)
{
    if (RuxVectorSize(&a->devices) != RuxVectorSize(&b->devices))
        return RuxVectorSize(&a->devices) < RuxVectorSize(&b->devices);
    // A byte comparison agrees with numeric order on little-endian machines only while the indexes
    // stay below 256: 256 is stored as 00 01 00 00 and would sort before 1, stored as 01 00 00 00.
    return memcmp(a->selection, b->selection, sizeof(a->selection)) < 0;
}

bool DeviceSetMapSwap(DeviceSetMap* a, DeviceSetMap* b)
{
    std::swap(a->selection, b->selection);
    std::swap(a->devices, b->devices);
    return true;
}

// ---- Module state ----

namespace
{
// Not owned: nothing here frees it. While it is null, loading finds no stored entries and saving
// does nothing, but the in-memory histories still work. The release store in the setter pairs with
// the acquire loads, so a thread that sees the pointer also sees what was written to the
// configuration before it was set.
std::atomic<AppConfiguration*> g_configuration{nullptr};
// Guards creation and destruction of the two histories; never held while a history is locked.
std::mutex g_listsLock;
// One slot for each kind, at kind minus one. A slot stays null until EnsureList first needs it, so
// a null slot means that nothing was loaded or added, or that the history was destroyed.
DeviceSelectionList* g_lists[2] = {nullptr, nullptr};

RuxLogCategory Category()
{
    return DeviceSelectionLogCategory();
}

bool KnownKind(uint32_t kind)
{
    return kind == DEVICE_SELECTION_DB_VIDEO || kind == DEVICE_SELECTION_DB_AUDIO;
}

// Gives null for an unknown kind as well as for a history that does not exist, so callers need a
// single check. The lock covers only the slot read; the pointer is used after its release and
// stays valid until DestroyList frees the history.
DeviceSelectionList* ListOf(uint32_t kind)
{
    std::lock_guard<std::mutex> guard(g_listsLock);
    return KnownKind(kind) ? g_lists[kind - 1] : nullptr;
}

// Returns the existing history or creates an empty one under the global lock, so two threads
// asking at once get the same one. The kind must already be known to be valid, because it indexes
// the slots unchecked. The allocator matters only on creation; an existing history keeps the one
// it was made with.
DeviceSelectionList* EnsureList(uint32_t kind, RuxAllocator* allocator)
{
    std::lock_guard<std::mutex> guard(g_listsLock);
    DeviceSelectionList*& slot = g_lists[kind - 1];
    if (slot != nullptr)
        return slot;
    void* storage = RuxAllocatorAllocate(allocator, sizeof(DeviceSelectionList));
    if (storage == nullptr)
        return nullptr;
    // The storage is raw and no C++ constructor runs on it, so each member has to be set up by
    // hand before use. A member added to the struct must be initialised here and released in
    // DestroyList.
    auto* list = static_cast<DeviceSelectionList*>(storage);
    if (RuxMutexConstruct(&list->mutex) == nullptr)
    {
        RuxAllocatorDeallocate(allocator, storage, sizeof(DeviceSelectionList));
        return nullptr;
    }
    list->allocator = allocator;
    list->kind = kind;
    RuxVectorConstructDefault(&list->entries, allocator);
    // The slot is filled last, so a failure above leaves it null and a later call can try again.
    slot = list;
    return list;
}

void DestroyList(uint32_t kind)
{
    DeviceSelectionList* list = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_listsLock);
        // Taking the pointer out of the slot under the lock makes later lookups see no history.
        // The teardown then runs without the global lock, and a second call finds null and
        // returns.
        std::swap(list, g_lists[kind - 1]);
    }
    if (list == nullptr)
        return;
    RuxVectorDestruct(&list->entries);
    RuxMutexDestruct(&list->mutex);
    // The memory goes back to the allocator remembered in the history, which is why
    // DeviceSelectionDBUninitialize can ignore its own allocator argument.
    RuxAllocatorDeallocate(list->allocator, list, sizeof(DeviceSelectionList));
}

// ---- The configuration's lists ----
uint32_t StoredCount(AppConfiguration* configuration, uint32_t kind)
{
    return kind == DEVICE_SELECTION_DB_VIDEO
               ? AppConfigurationGetNumVideoDeviceSelectionDb(configuration)
               : AppConfigurationGetNumAudioDeviceSelectionDb(configuration);
}

const char* StoredAt(AppConfiguration* configuration, uint32_t kind, uint32_t index)
{
    return kind == DEVICE_SELECTION_DB_VIDEO
               ? AppConfigurationGetVideoDeviceSelectionDbAt(configuration, index)
               : AppConfigurationGetAudioDeviceSelectionDbAt(configuration, index);
}

bool ClearStored(AppConfiguration* configuration, uint32_t kind)
{
    return kind == DEVICE_SELECTION_DB_VIDEO
               ? AppConfigurationClearVideoDeviceSelectionDb(configuration)
               : AppConfigurationClearAudioDeviceSelectionDb(configuration);
}

bool AddStored(AppConfiguration* configuration, uint32_t kind, const char* text)
{
    return kind == DEVICE_SELECTION_DB_VIDEO
               ? AppConfigurationAddToVideoDeviceSelectionDb(configuration, text)
               : AppConfigurationAddToAudioDeviceSelectionDb(configuration, text);
}

// Checks only the positions the kind uses: camera for video, speaker and microphone for audio. The
// other positions hold the no-device index and would fail a range check. Once this returns true,
// DeviceAt gives a non-null device for the used positions.
bool UsedIndexesValid(uint32_t kind, const DeviceSetMap* entry)
{
    const size_t count = RuxVectorSize(&entry->devices);
    if (kind == DEVICE_SELECTION_DB_VIDEO)
        return entry->selection[DEVICE_SET_MAP_CAMERA] < count;
    return entry->selection[DEVICE_SET_MAP_SPEAKER] < count &&
           entry->selection[DEVICE_SET_MAP_MICROPHONE] < count;
}

const DeviceDetail* DeviceAt(const DeviceSetMap* entry, uint32_t which)
{
    const uint32_t index = entry->selection[which];
    return index < RuxVectorSize(&entry->devices) ? RuxVectorAtConst(&entry->devices, index)
                                                  : nullptr;
}

// Step 3 of the algorithms: the stored list of the kind becomes the history's entries.
void StoreSelectionMapSet(DeviceSelectionList* list)
{
    const char* name = DeviceSelectionDbName(list->kind);
    const size_t count = RuxVectorSize(&list->entries);
    // An empty history returns before the clear, so the stored list is left as it was. This
    // happens, for example, when loading rejected all the stored entries and then asked for a
    // rewrite.
    if (count == 0)
    {
        RUX_LOG(RUX_LOG_WARNING, Category(),
                "Ignoring request to store in device DB with %u number of devices for %s", 0u,
                name);
        return;
    }
    AppConfiguration* configuration = g_configuration.load(std::memory_order_acquire);
    if (configuration == nullptr)
        return;
    if (!ClearStored(configuration, list->kind))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "Failed to clear %s.", name);
        return;
    }
    RuxString text;
    RuxStringConstructDefault(&text, list->allocator);
    for (size_t i = 0; i < count; ++i)
    {
        const auto index = static_cast<uint32_t>(i);
        // An entry that cannot be turned into text is skipped and the rest are still written. The
        // stored list then closes up: if entry 1 of 0, 1 and 2 fails, entry 2 is stored at
        // position 1. The index in the messages is the position in memory.
        if (!DeviceSelectionGetTextFromDeviceSetMap(list->kind, RuxVectorAtConst(&list->entries, i),
                                                    index, &text))
        {
            RUX_LOG(RUX_LOG_WARNING, Category(),
                    "Failed to get device set map details text for %s at index = %u.", name, index);
            continue;
        }
        if (!AddStored(configuration, list->kind, RuxStringCStr(&text)))
            RUX_LOG(RUX_LOG_WARNING, Category(),
                    "Failed to store device set map at index = %u in %s", index, name);
    }
    RuxStringDestruct(&text);
}

// ---- Reading ----

bool IsSelectionHead(std::string_view rest)
{
    const std::string_view head = rest.substr(0, rest.find('='));
    return head.size() == 9 && strncasecmp(head.data(), "Selection", 9) == 0;
}

// Reads the decimal digits at pos (at least one), advancing pos.
bool ReadNumber(std::string_view text, size_t* pos, uint32_t* value)
{
    size_t at = *pos;
    uint64_t number = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9')
    {
        // Digits go on being consumed after the value has passed the 32-bit range, but are no
        // longer added, so the 64-bit number cannot overflow however long the run is. For
        // 4294967296 the sum reaches that value and is cut to 4294967295 below, which later range
        // checks reject as an index.
        if (number < 0xFFFFFFFFu)
            number = number * 10 + static_cast<uint64_t>(text[at] - '0');
        ++at;
    }
    if (at == *pos)
        return false;
    *value = number > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(number);
    *pos = at;
    return true;
}

// Reads exactly three comma-separated numbers in the order camera, speaker, microphone. All three
// must be present even though each kind uses only some of them. Text after the third number is
// ignored. On failure selection may be partly filled, and the caller drops the entry.
bool ReadSelection(std::string_view text, uint32_t index, const char* name, uint32_t selection[3])
{
    static const char* const kMissing[] = {
        "Invalid video device selection value at index %u for %s.",
        "Invalid speaker device selection value at index %u for %s.",
        "Invalid mic device selection value at index %u for %s.",
    };
    size_t pos = 0;
    for (uint32_t i = 0; i < 3; ++i)
    {
        if (i > 0)
        {
            if (pos >= text.size() || text[pos] != ',')
            {
                RUX_LOG(RUX_LOG_WARNING, Category(), "Invalid device selection at index %u for %s.",
                        index, name);
                return false;
            }
            ++pos;
        }
        if (!ReadNumber(text, &pos, &selection[i]))
        {
            RUX_LOG(RUX_LOG_WARNING, Category(), kMissing[i], index, name);
            return false;
        }
    }
    return true;
}

// One stored entry; false when it is to be dropped. *rewrite is set for an entry of the older
// audio form.
bool ReadEntry(uint32_t kind, uint32_t index, const char* stored, DeviceSetMap* entry,
               bool* rewrite)
{
    const char* name = DeviceSelectionDbName(kind);
    // Reads no further than the limit that DeviceSelectionGetTextFromDeviceSetMap keeps when
    // writing, so an entry written at full length is read back whole.
    const std::string_view text(stored, strnlen(stored, DEVICE_SELECTION_DB_MAX_TEXT));
    if (text.empty())
    {
        RUX_LOG(RUX_LOG_WARNING, Category(), "Invalid device details at index %u for %s.", index,
                name);
        return false;
    }
    bool haveProperties = false;
    uint32_t properties = 0;
    if (kind == DEVICE_SELECTION_DB_AUDIO)
    {
        constexpr std::string_view kProperties = "Dev Properties=";
        const size_t at = text.find(kProperties);
        // When the label is missing, at is npos and this sum wraps around to a meaningless value.
        // The test for npos comes first in the condition below, so pos is then never used.
        size_t pos = at + kProperties.size();
        if (at != std::string_view::npos && ReadNumber(text, &pos, &properties))
        {
            haveProperties = true;
        }
        else
        {
            RUX_LOG(RUX_LOG_WARNING, Category(),
                    "Audio Device Selection DB at index %u is old format with no dev properties - "
                    "will update to current default.",
                    index);
            *rewrite = true;
        }
    }
    constexpr std::string_view kSelection = "Selection=";
    const size_t selectionAt = text.find(kSelection);
    if (selectionAt == std::string_view::npos)
    {
        RUX_LOG(RUX_LOG_WARNING, Category(),
                "Invalid device selection at index %u for %s device set map list.", index, name);
        return false;
    }
    std::string_view numbers = text.substr(selectionAt + kSelection.size());
    // Cuts at the next '=' so that only the numbers and perhaps the following label remain. From
    // "Selection=4,1,2;Dev Properties=8" this keeps "4,1,2;Dev Properties", and ReadSelection
    // stops after the 2.
    numbers = numbers.substr(0, numbers.find('='));
    uint32_t* selection = entry->selection;
    if (!ReadSelection(numbers, index, name, selection))
        return false;
    if (kind == DEVICE_SELECTION_DB_AUDIO)
    {
        if (selection[DEVICE_SET_MAP_SPEAKER] >= DEVICE_SELECTION_NO_DEVICE ||
            selection[DEVICE_SET_MAP_MICROPHONE] >= DEVICE_SELECTION_NO_DEVICE)
        {
            RUX_LOG(RUX_LOG_WARNING, Category(),
                    "Invalid audio device selection for list map index %u for %s. Mic = %u, Spk = "
                    "%u",
                    index, name, selection[DEVICE_SET_MAP_MICROPHONE],
                    selection[DEVICE_SET_MAP_SPEAKER]);
            return false;
        }
        // The unused position is reset whatever the stored text said, so entries in memory have
        // one form for it.
        selection[DEVICE_SET_MAP_CAMERA] = DEVICE_SELECTION_NO_DEVICE;
    }
    else
    {
        if (selection[DEVICE_SET_MAP_CAMERA] >= DEVICE_SELECTION_NO_DEVICE)
        {
            RUX_LOG(RUX_LOG_WARNING, Category(),
                    "Invalid video device selection index value %u at list map index %u for %s.",
                    selection[DEVICE_SET_MAP_CAMERA], index, name);
            return false;
        }
        selection[DEVICE_SET_MAP_SPEAKER] = DEVICE_SELECTION_NO_DEVICE;
        selection[DEVICE_SET_MAP_MICROPHONE] = DEVICE_SELECTION_NO_DEVICE;
    }

    uint32_t counts[3] = {0, 0, 0};  // by type field: cameras, speakers, microphones
    DeviceDetail detail;
    DeviceDetailConstructDefault(&detail, RuxVectorGetAllocator(&entry->devices));
    size_t pos = 0;
    bool ended = false;
    // Walks the devices up to the selection part. With "a,b;Selection=1,0,0" the first pass reads
    // "a" and moves pos to 2, the second reads "b" and moves it to 4, where the selection head
    // ends the loop. The comma between devices and the semicolon after the last one are handled
    // alike.
    while (!IsSelectionHead(text.substr(pos)))
    {
        const std::string_view rest = text.substr(pos);
        const size_t end = rest.find_first_of(",;");
        if (end == std::string_view::npos)
        {
            ended = true;
            break;
        }
        // A device that cannot be parsed or added ends the list without rejecting the entry
        // outright. The count and index checks below then decide whether the devices read so far
        // are enough.
        if (!DeviceSelectionGetDeviceDetailFromTextN(rest.data(), end, &detail, nullptr))
            break;
        if (!RuxVectorPushBack(&entry->devices, &detail))
            break;
        ++counts[DeviceDetailTypeField(detail.properties)];
        pos += end + 1;
    }
    DeviceDetailDestruct(&detail);
    if (ended)
    {
        RUX_LOG(RUX_LOG_WARNING, Category(),
                "Unexpected end of string for device selection at index %u for %s.", index, name);
        return false;
    }

    const size_t count = RuxVectorSize(&entry->devices);
    if (kind == DEVICE_SELECTION_DB_VIDEO)
    {
        // At least two cameras are needed, since one leaves nothing to choose. With two cameras,
        // index 1 is accepted and index 2 is dropped. The second range test, against the whole
        // list, is what makes the index usable on the devices vector.
        if (counts[0] < 2 || selection[DEVICE_SET_MAP_CAMERA] >= counts[0] ||
            selection[DEVICE_SET_MAP_CAMERA] >= count)
        {
            RUX_LOG(RUX_LOG_WARNING, Category(),
                    "Video Device Selection DB with %u devices in an invalid entry", counts[0]);
            return false;
        }
        return true;
    }
    // Counts all devices together, not speakers and microphones apart; the separate counts only
    // feed the message. Passing the range tests guarantees that the microphone and speaker looked
    // up below exist.
    if (count < 3 || selection[DEVICE_SET_MAP_SPEAKER] >= count ||
        selection[DEVICE_SET_MAP_MICROPHONE] >= count)
    {
        RUX_LOG(RUX_LOG_WARNING, Category(),
                "Audio Device Selection DB with %u speakers and %u microphones is an invalid "
                "entry.",
                counts[1], counts[2]);
        return false;
    }
    DeviceDetail* microphone = RuxVectorAt(&entry->devices, selection[DEVICE_SET_MAP_MICROPHONE]);
    // The properties word stored after the selection belongs to the chosen microphone and replaces
    // the word parsed with that device.
    if (haveProperties)
    {
        microphone->properties = properties;
    }
    else
    {
        // Entries written before the properties word existed: gain control on, and echo
        // cancellation on unless the microphone is a preferred device sharing the speaker's id.
        const DeviceDetail* speaker = DeviceAt(entry, DEVICE_SET_MAP_SPEAKER);
        microphone->properties |= DEVICE_PROPERTY_GAIN_CONTROL;
        if (!(IsSameDeviceId(microphone, RuxStringCStr(&speaker->id)) &&
              (microphone->properties & DEVICE_PROPERTY_PREFERRED)))
            microphone->properties |= DEVICE_PROPERTY_ECHO_CANCELLATION;
    }
    return true;
}

// Step 2 of the algorithms.
bool InitializeDeviceSetMapList(RuxAllocator* allocator, uint32_t kind, bool rewriteAllowed)
{
    const char* name = DeviceSelectionDbName(kind);
    AppConfiguration* configuration = g_configuration.load(std::memory_order_acquire);
    // With no configuration or nothing stored, no history is created here. The first update
    // creates it when needed.
    uint32_t stored = configuration != nullptr ? StoredCount(configuration, kind) : 0;
    if (stored == 0)
    {
        RUX_LOG(RUX_LOG_INFO, Category(), "%s is null", name);
        return true;
    }
    if (stored > DEVICE_SELECTION_DB_MAX_READ)
    {
        RUX_LOG(RUX_LOG_WARNING, Category(), "%s has more than max entries = %u", name,
                DEVICE_SELECTION_DB_MAX_READ);
        // Reading stays with the lowest indexes, which hold the front of the saved history, so it
        // is the entries at the back that are left out.
        stored = DEVICE_SELECTION_DB_MAX_READ;
    }
    DeviceSelectionList* list = EnsureList(kind, allocator);
    if (list == nullptr)
        return false;
    RuxLockGuard<RuxMutex> guard(&list->mutex);
    bool rewrite = false;
    RuxString text;
    RuxStringConstructDefault(&text, allocator);
    DeviceSetMap entry;
    // Goes from the last stored entry to the first because each one is inserted at the front. With
    // three entries the order read is 2, 1, 0, and the history ends up as 0, 1, 2, the same as in
    // the store.
    for (uint32_t i = stored; i-- > 0;)
    {
        // The store's reader answers a per-thread copy that the next read replaces.
        const char* storedText = StoredAt(configuration, kind, i);
        // Skipping here is safe for entry, which is constructed only after this check and
        // destructed at the end of each full pass. An entry missed this way does not ask for a
        // rewrite.
        if (storedText == nullptr || RuxStringAssignCStr(&text, storedText) == nullptr)
            continue;
        DeviceSetMapListConstructDefault(&entry, allocator);
        bool oldForm = false;
        if (ReadEntry(kind, i, RuxStringCStr(&text), &entry, &oldForm))
        {
            if (RuxVectorInsert(&list->entries, RuxVectorBegin(&list->entries), &entry) == nullptr)
                rewrite = true;
        }
        else
        {
            RUX_LOG(RUX_LOG_WARNING, Category(),
                    "Invalid device selection or invalid number of devices for %s.", name);
            rewrite = true;
        }
        rewrite = rewrite || oldForm;
        DeviceSetMapDestruct(&entry);
    }
    RuxStringDestruct(&text);
    // Writing back drops rejected entries from the store and gives older audio entries their
    // properties word, so the same warnings need not return at the next start. The mutex is still
    // held, as StoreSelectionMapSet needs.
    if (rewrite && rewriteAllowed)
        StoreSelectionMapSet(list);
    return true;
}
}  // namespace

const char* DeviceSelectionDbName(uint32_t kind)
{
    switch (kind)
    {
        case DEVICE_SELECTION_DB_VIDEO:
            return "Video Device Selection DB";
        case DEVICE_SELECTION_DB_AUDIO:
            return "Audio Device Selection DB";
        default:
            return "<Unknown Device Selection DB>";
    }
}

// Must come before DeviceSelectionDBInitialize for stored entries to be loaded. The histories
// already in memory are not reloaded or cleared when the pointer changes.
void DeviceSelectionDBSetConfiguration_(AppConfiguration* configuration)
{
    g_configuration.store(configuration, std::memory_order_release);
}

bool DeviceSelectionDBInitialize(RuxAllocator* allocator)
{
    if (allocator == nullptr)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Invalid parameters");
        return false;
    }
    // Both kinds are loaded before the results are combined, so a failure with video does not keep
    // audio from loading.
    const bool video = InitializeDeviceSetMapList(allocator, DEVICE_SELECTION_DB_VIDEO, true);
    const bool audio = InitializeDeviceSetMapList(allocator, DEVICE_SELECTION_DB_AUDIO, true);
    return video && audio;
}

bool DeviceSelectionDBUninitialize(RuxAllocator*)
{
    DestroyList(DEVICE_SELECTION_DB_VIDEO);
    DestroyList(DEVICE_SELECTION_DB_AUDIO);
    return true;
}

// Writes the form that ReadEntry parses. The early checks return before text is touched, so it may
// still hold a previous entry; later failures can leave it partly written. Use text only when this
// returns true.
bool DeviceSelectionGetTextFromDeviceSetMap(uint32_t kind, const DeviceSetMap* entry,
                                            uint32_t index, RuxString* text)
{
    const uint32_t* selection = entry->selection;
    if (kind == DEVICE_SELECTION_DB_VIDEO &&
        selection[DEVICE_SET_MAP_CAMERA] >= DEVICE_SELECTION_NO_DEVICE)
    {
        RUX_LOG(RUX_LOG_WARNING, Category(),
                "Device set map - final check on device selection is failed camera index = %u",
                selection[DEVICE_SET_MAP_CAMERA]);
        return false;
    }
    if (kind == DEVICE_SELECTION_DB_AUDIO &&
        (selection[DEVICE_SET_MAP_MICROPHONE] >= DEVICE_SELECTION_NO_DEVICE ||
         selection[DEVICE_SET_MAP_SPEAKER] >= DEVICE_SELECTION_NO_DEVICE))
    {
        RUX_LOG(RUX_LOG_WARNING, Category(),
                "Device set map - final check on device selection is failed mic index = %u, spk "
                "index = %u",
                selection[DEVICE_SET_MAP_MICROPHONE], selection[DEVICE_SET_MAP_SPEAKER]);
        return false;
    }
    if (!KnownKind(kind))
        return false;
    RuxStringClear(text);
    RuxString device;
    RuxStringConstructDefault(&device, RuxVectorGetAllocator(&entry->devices));
    const size_t count = RuxVectorSize(&entry->devices);
    size_t written = 0;
    bool ok = true;
    // After the loop, written is the number of devices that made it into the text, whether the
    // loop ran to its end, hit the length limit or failed.
    for (; written < count; ++written)
    {
        if (!DeviceSelectionGetTextFromDeviceDetail(RuxVectorAtConst(&entry->devices, written),
                                                    &device))
        {
            ok = false;
            break;
        }
        const size_t separator = written > 0 ? 1 : 0;
        if (RuxStringLength(text) + separator + RuxStringLength(&device) >
            DEVICE_SELECTION_DB_MAX_TEXT)
        {
            // Later devices are left out too, so the indexes of the written ones stay right.
            RUX_LOG(RUX_LOG_WARNING, Category(),
                    "Device set map list text is too long for %s at index = %u.",
                    DeviceSelectionDbName(kind), index);
            break;
        }
        if ((separator != 0 && RuxStringAppendChar(text, ',') == nullptr) ||
            RuxStringAppend(text, &device) == nullptr)
        {
            ok = false;
            break;
        }
    }
    // Has to pass before the tail is formatted, because the audio tail reads the properties
    // through DeviceAt, which gives null for an index outside the list.
    ok = ok && UsedIndexesValid(kind, entry);
    if (ok)
    {
        if (kind == DEVICE_SELECTION_DB_VIDEO)
            ok = RuxStringAssignFormatted(&device, ";Selection=%u,%u,%u", selection[0],
                                          selection[1], selection[2]) != nullptr;
        else
            ok = RuxStringAssignFormatted(&device, ";Selection=%u,%u,%u;Dev Properties=%u",
                                          selection[0], selection[1], selection[2],
                                          DeviceAt(entry, DEVICE_SET_MAP_MICROPHONE)->properties) !=
                 nullptr;
    }
    // The chosen device with the highest index decides whether a shortened list is still usable.
    // If five devices exist and the third does not fit, written is 2: a choice at index 1 can be
    // stored, while one at index 2 would point past the written devices and is refused.
    const uint32_t highest =
        kind == DEVICE_SELECTION_DB_VIDEO
            ? selection[DEVICE_SET_MAP_CAMERA]
            : (selection[DEVICE_SET_MAP_SPEAKER] > selection[DEVICE_SET_MAP_MICROPHONE]
                   ? selection[DEVICE_SET_MAP_SPEAKER]
                   : selection[DEVICE_SET_MAP_MICROPHONE]);
    // The tail needs room within the same limit. Devices that fill the text almost to the end
    // therefore make the whole entry fail rather than be stored without its selection.
    ok = ok && highest < written &&
         RuxStringLength(text) + RuxStringLength(&device) <= DEVICE_SELECTION_DB_MAX_TEXT &&
         RuxStringAppend(text, &device) != nullptr;
    RuxStringDestruct(&device);
    if (!ok)
        RUX_LOG_TEXT(RUX_LOG_WARNING, Category(), "Device set map list is invalid or too long");
    return ok;
}

// ---- Lookup ----

namespace
{
// Finds the remembered choice for the devices present now. The positions in out refer to current,
// not to the stored entry, whereas first and second receive the stored details, including the
// stored properties word. First is the camera or the microphone and second is the speaker. Nothing
// is written unless a match is found, and the caller must hold the history's mutex.
bool SelectDevice(uint32_t kind, DeviceSelectionList* list, const RuxVector_DeviceDetail* current,
                  uint32_t out[3], DeviceDetail* first, DeviceDetail* second)
{
    const size_t currentCount = RuxVectorSize(current);
    const size_t entries = RuxVectorSize(&list->entries);
    // Looks through the whole history for an equal set before accepting a larger stored set. If
    // entry 0 holds more devices than are present and entry 3 holds exactly these, entry 3 wins
    // although it is further back.
    for (uint32_t wanted = 1; wanted <= 2; ++wanted)
    {
        const char* setName = wanted == 1 ? "equal set" : "sub set";
        for (size_t i = 0; i < entries; ++i)
        {
            const DeviceSetMap* entry = RuxVectorAtConst(&list->entries, i);
            // A stored set with fewer devices can be neither equal nor larger, so the size test
            // spares the full comparison. The index check makes the DeviceAt results below
            // non-null.
            if (RuxVectorSize(&entry->devices) < currentCount || !UsedIndexesValid(kind, entry) ||
                CompareDeviceSets(&entry->devices, current) != wanted)
                continue;
            if (kind == DEVICE_SELECTION_DB_VIDEO)
            {
                const DeviceDetail* camera = DeviceAt(entry, DEVICE_SET_MAP_CAMERA);
                const uint32_t at = DeviceSelectionIsDeviceInList(current, camera);
                // A larger stored set may have chosen a device that is not present now. The search
                // then goes on to the next entry instead of giving up.
                if (at == DEVICE_SELECTION_NO_DEVICE)
                    continue;
                out[DEVICE_SET_MAP_CAMERA] = at;
                if (first != nullptr)
                    DeviceDetailAssign(first, camera);
                RUX_LOG(RUX_LOG_INFO, Category(),
                        "Selected the camera with Id = %s & name = %s from %s",
                        RuxStringCStr(&camera->id), RuxStringCStr(&camera->name), setName);
                return true;
            }
            const DeviceDetail* speaker = DeviceAt(entry, DEVICE_SET_MAP_SPEAKER);
            const DeviceDetail* microphone = DeviceAt(entry, DEVICE_SET_MAP_MICROPHONE);
            const uint32_t speakerAt = DeviceSelectionIsDeviceInList(current, speaker);
            const uint32_t microphoneAt = DeviceSelectionIsDeviceInList(current, microphone);
            // Speaker and microphone are taken as a pair: an entry that can supply only one of
            // them is passed over, so choices from two entries are never mixed.
            if (speakerAt == DEVICE_SELECTION_NO_DEVICE ||
                microphoneAt == DEVICE_SELECTION_NO_DEVICE)
                continue;
            out[DEVICE_SET_MAP_SPEAKER] = speakerAt;
            out[DEVICE_SET_MAP_MICROPHONE] = microphoneAt;
            if (first != nullptr)
                DeviceDetailAssign(first, microphone);
            if (second != nullptr)
                DeviceDetailAssign(second, speaker);
            RUX_LOG(
                RUX_LOG_INFO, Category(),
                "Selected speaker with Id = %s & name = %s & mic with id = %s & name = %s from %s",
                RuxStringCStr(&speaker->id), RuxStringCStr(&speaker->name),
                RuxStringCStr(&microphone->id), RuxStringCStr(&microphone->name), setName);
            return true;
        }
    }
    RUX_LOG(RUX_LOG_INFO, Category(), "Failed to find a matching set for %s device selection",
            kind == DEVICE_SELECTION_DB_VIDEO ? "video" : "audio");
    return false;
}
}  // namespace

// Returns a position in cameras, or the no-device index when there is no history, no list or no
// match. The camera details, if asked for, are filled only on a match.
uint32_t DeviceSelectionDBSelectVideoDevice(const RuxVector_DeviceDetail* cameras,
                                            DeviceDetail* camera)
{
    DeviceSelectionList* list = ListOf(DEVICE_SELECTION_DB_VIDEO);
    if (list == nullptr || cameras == nullptr)
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, Category(), "No devices in video selection DB.");
        return DEVICE_SELECTION_NO_DEVICE;
    }
    uint32_t out[3] = {DEVICE_SELECTION_NO_DEVICE, DEVICE_SELECTION_NO_DEVICE,
                       DEVICE_SELECTION_NO_DEVICE};
    RuxLockGuard<RuxMutex> guard(&list->mutex);
    if (!SelectDevice(DEVICE_SELECTION_DB_VIDEO, list, cameras, out, camera, nullptr))
        RUX_LOG_TEXT(RUX_LOG_INFO, Category(),
                     "No camera could be selected based on device selection DB.");
    return out[DEVICE_SET_MAP_CAMERA];
}

// On false none of the four outputs has been written, so the caller's earlier values stand. Each
// output may be null if it is not wanted.
bool DeviceSelectionDBSelectAudioDevices(const RuxVector_DeviceDetail* devices,
                                         uint32_t* microphoneIndex, uint32_t* speakerIndex,
                                         DeviceDetail* microphone, DeviceDetail* speaker)
{
    DeviceSelectionList* list = ListOf(DEVICE_SELECTION_DB_AUDIO);
    if (list == nullptr || devices == nullptr)
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, Category(), "No devices in audio selection DB.");
        return false;
    }
    uint32_t out[3] = {DEVICE_SELECTION_NO_DEVICE, DEVICE_SELECTION_NO_DEVICE,
                       DEVICE_SELECTION_NO_DEVICE};
    RuxLockGuard<RuxMutex> guard(&list->mutex);
    if (!SelectDevice(DEVICE_SELECTION_DB_AUDIO, list, devices, out, microphone, speaker))
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, Category(),
                     "Failed to select microphone using audio selection DB.");
        RUX_LOG_TEXT(RUX_LOG_INFO, Category(),
                     "Failed to select speaker using audio selection DB.");
        return false;
    }
    if (microphoneIndex != nullptr)
        *microphoneIndex = out[DEVICE_SET_MAP_MICROPHONE];
    if (speakerIndex != nullptr)
        *speakerIndex = out[DEVICE_SET_MAP_SPEAKER];
    return true;
}

// ---- Update ----

namespace
{
// True when an entry holds exactly these devices, whatever it chose. The update uses it to avoid
// adding a second entry for the same set.
bool HaveDuplicatedSet(const DeviceSelectionList* list, const RuxVector_DeviceDetail* set)
{
    const size_t count = RuxVectorSize(&list->entries);
    for (size_t i = 0; i < count; ++i)
    {
        if (CompareDeviceSets(&RuxVectorAtConst(&list->entries, i)->devices, set) == 1)
            return true;
    }
    return false;
}

// The devices of entry without excluded, and the positions of the entry's chosen devices among
// them (the unused indexes stay 30).
bool CreateSubSetDeviceMap(uint32_t kind, const DeviceSetMap* entry, const DeviceDetail* excluded,
                           DeviceSetMap* out)
{
    const uint32_t excludedAt = DeviceSelectionIsDeviceInList(&entry->devices, excluded);
    if (excludedAt == DEVICE_SELECTION_NO_DEVICE)
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, Category(), "The device to be excluded in not in the list.");
        return false;
    }
    if (RuxVectorAssign(&out->devices, &entry->devices) == nullptr)
        return false;
    // Erasing a device moves those after it down by one, so the chosen positions have to be looked
    // up again in the shorter list. With A, B, C, D and D chosen at 3, leaving out B puts D at 2.
    RuxVectorErase(&out->devices, RuxVectorBegin(&out->devices) + excludedAt);
    for (uint32_t& index : out->selection) index = DEVICE_SELECTION_NO_DEVICE;
    const uint32_t first =
        kind == DEVICE_SELECTION_DB_VIDEO ? DEVICE_SET_MAP_CAMERA : DEVICE_SET_MAP_SPEAKER;
    const uint32_t last =
        kind == DEVICE_SELECTION_DB_VIDEO ? DEVICE_SET_MAP_CAMERA : DEVICE_SET_MAP_MICROPHONE;
    for (uint32_t which = first; which <= last; ++which)
    {
        const DeviceDetail* chosen = DeviceAt(entry, which);
        if (chosen == nullptr)
        {
            RUX_LOG_TEXT(RUX_LOG_WARNING, Category(), "Invalid current selection index");
            return false;
        }
        out->selection[which] = DeviceSelectionIsDeviceInList(&out->devices, chosen);
        // Reached when the device left out is itself one of the chosen ones: what remains cannot
        // keep the old choice, so there is no valid subset entry.
        if (out->selection[which] == DEVICE_SELECTION_NO_DEVICE)
        {
            RUX_LOG_TEXT(RUX_LOG_WARNING, Category(),
                         "Failed to find a valid selected device index.");
            return false;
        }
    }
    return true;
}

// The set with the choice given by devices, re-indexed into it.
bool ChoiceInto(uint32_t kind, const RuxVector_DeviceDetail* set,
                const DeviceDetail* const choice[3], uint32_t selection[3])
{
    for (uint32_t which = 0; which < 3; ++which)
    {
        const bool used = kind == DEVICE_SELECTION_DB_VIDEO ? which == DEVICE_SET_MAP_CAMERA
                                                            : which != DEVICE_SET_MAP_CAMERA;
        selection[which] =
            used ? DeviceSelectionIsDeviceInList(set, choice[which]) : DEVICE_SELECTION_NO_DEVICE;
        if (used && selection[which] == DEVICE_SELECTION_NO_DEVICE)
            return false;
    }
    return true;
}

bool InsertFront(DeviceSelectionList* list, const RuxVector_DeviceDetail* set,
                 const uint32_t selection[3], const DeviceDetail* microphone)
{
    DeviceSetMap entry;
    DeviceSetMapListConstructDefault(&entry, list->allocator);
    bool ok = RuxVectorAssign(&entry.devices, set) != nullptr;
    memcpy(entry.selection, selection, sizeof(entry.selection));
    // The set being inserted may carry an older copy of the microphone, as when the stored devices
    // are reused or merged, so the new properties word is written over it. Callers pass null when
    // the set already holds the right word.
    if (ok && microphone != nullptr)
        RuxVectorAt(&entry.devices, selection[DEVICE_SET_MAP_MICROPHONE])->properties =
            microphone->properties;
    ok = ok && RuxVectorInsert(&list->entries, RuxVectorBegin(&list->entries), &entry) != nullptr;
    DeviceSetMapDestruct(&entry);
    return ok;
}

// Run on each stored entry before its devices are looked up, so that SameChoice and
// CopyMicrophoneWord can rely on the chosen devices being there. Position 0 is the camera, 1 the
// speaker and 2 the microphone, which is also the order of the message tables.
bool ValidStoredChoice(uint32_t kind, const DeviceSetMap* entry, uint32_t index)
{
    static const char* const kInvalid[] = {
        "Invalid selected device for video selection DB at index %u",
        "Invalid selected speaker device for audio selection DB at index %u",
        "Invalid selected mic device for audio selection DB at index %u",
    };
    static const char* const kMissing[] = {
        "Invalid selected device details for video selection DB at index %u",
        "Invalid selected speaker device details for audio selection DB at index %u",
        "Invalid selected mic device details for audio selection DB at index %u",
    };
    const uint32_t first =
        kind == DEVICE_SELECTION_DB_VIDEO ? DEVICE_SET_MAP_CAMERA : DEVICE_SET_MAP_SPEAKER;
    const uint32_t last =
        kind == DEVICE_SELECTION_DB_VIDEO ? DEVICE_SET_MAP_CAMERA : DEVICE_SET_MAP_MICROPHONE;
    for (uint32_t which = first; which <= last; ++which)
    {
        if (entry->selection[which] >= DEVICE_SELECTION_NO_DEVICE)
        {
            RUX_LOG(RUX_LOG_WARNING, Category(), kInvalid[which], index);
            return false;
        }
        if (DeviceAt(entry, which) == nullptr)
        {
            RUX_LOG(RUX_LOG_WARNING, Category(), kMissing[which], index);
            return false;
        }
    }
    return true;
}

bool SameChoice(uint32_t kind, const DeviceSetMap* stored, const DeviceDetail* const choice[3])
{
    if (kind == DEVICE_SELECTION_DB_VIDEO)
        return IsSameDeviceDetail(DeviceAt(stored, DEVICE_SET_MAP_CAMERA),
                                  choice[DEVICE_SET_MAP_CAMERA]);
    return IsSameDeviceDetail(DeviceAt(stored, DEVICE_SET_MAP_SPEAKER),
                              choice[DEVICE_SET_MAP_SPEAKER]) &&
           IsSameDeviceDetail(DeviceAt(stored, DEVICE_SET_MAP_MICROPHONE),
                              choice[DEVICE_SET_MAP_MICROPHONE]);
}

// Copies the new microphone's properties word into the stored entry; true when it differed.
bool CopyMicrophoneWord(uint32_t kind, DeviceSetMap* stored, const DeviceDetail* const choice[3])
{
    if (kind != DEVICE_SELECTION_DB_AUDIO)
        return false;
    DeviceDetail* microphone =
        RuxVectorAt(&stored->devices, stored->selection[DEVICE_SET_MAP_MICROPHONE]);
    const uint32_t word = choice[DEVICE_SET_MAP_MICROPHONE]->properties;
    if (microphone->properties == word)
        return false;
    microphone->properties = word;
    return true;
}

// The first pass's action for a stored equal set with another choice: the stored set takes the
// new choice and its remainder (without the newly chosen devices) keeps the old one.
void ReplaceChoice(uint32_t kind, DeviceSelectionList* list, size_t at,
                   const DeviceDetail* const choice[3], DeviceSelectionDBUpdateResult* result,
                   bool* changed)
{
    DeviceSetMap old;
    DeviceSetMapListConstructDefault(&old, list->allocator);
    DeviceSetMap remainder;
    DeviceSetMapListConstructDefault(&remainder, list->allocator);
    // A copy is needed because the entry is erased next, while its devices and old choice are
    // still used afterwards. If the copy fails, the history is left unchanged.
    if (DeviceSetMapAssign(&old, RuxVectorAt(&list->entries, at)) == nullptr)
    {
        DeviceSetMapDestruct(&remainder);
        DeviceSetMapDestruct(&old);
        return;
    }
    RuxVectorErase(&list->entries, RuxVectorBegin(&list->entries) + at);
    *changed = true;

    bool madeRemainder = false;
    if (kind == DEVICE_SELECTION_DB_VIDEO)
    {
        madeRemainder =
            CreateSubSetDeviceMap(kind, &old, choice[DEVICE_SET_MAP_CAMERA], &remainder);
    }
    else
    {
        DeviceSetMap step;
        DeviceSetMapListConstructDefault(&step, list->allocator);
        bool ok = DeviceSetMapAssign(&step, &old) != nullptr;
        // Takes out the new speaker and then the new microphone, but only those that differ from
        // the old choice. Step carries the result of one removal into the next; if only the
        // microphone changed, just that one device is removed. A failed removal clears ok, which
        // discards the remainder altogether.
        for (uint32_t which : {DEVICE_SET_MAP_SPEAKER, DEVICE_SET_MAP_MICROPHONE})
        {
            if (!ok || IsSameDeviceDetail(DeviceAt(&old, which), choice[which]))
                continue;
            ok = CreateSubSetDeviceMap(kind, &step, choice[which], &remainder) &&
                 DeviceSetMapAssign(&step, &remainder) != nullptr;
            madeRemainder = ok;
        }
        madeRemainder = madeRemainder && ok;
        DeviceSetMapDestruct(&step);
    }

    bool inserted = false;
    uint32_t selection[3];
    // The old entry is already erased, so a duplicate found here is another entry with the same
    // devices, and no second one is added.
    if (!HaveDuplicatedSet(list, &old.devices) && ChoiceInto(kind, &old.devices, choice, selection))
        inserted = InsertFront(
            list, &old.devices, selection,
            kind == DEVICE_SELECTION_DB_AUDIO ? choice[DEVICE_SET_MAP_MICROPHONE] : nullptr);
    // For audio the remainder is offered only if the full set went back in; video does not ask for
    // that. It is also withheld when the caller gave no vector to receive it.
    const bool another = madeRemainder && (kind == DEVICE_SELECTION_DB_VIDEO || inserted) &&
                         result->derivedDevices != nullptr &&
                         RuxVectorAssign(result->derivedDevices, &remainder.devices) != nullptr;
    if (another)
    {
        result->anotherPass = true;
        memcpy(result->selection, remainder.selection, sizeof(result->selection));
    }
    DeviceSetMapDestruct(&remainder);
    DeviceSetMapDestruct(&old);
}

// Cuts the history down to the entries nearest the front, which are the latest insertions. The
// caller holds the mutex and writes the result to the store.
void CleanExtraDeviceSetMap(DeviceSelectionList* list)
{
    const char* name = DeviceSelectionDbName(list->kind);
    const size_t count = RuxVectorSize(&list->entries);
    if (count <= DEVICE_SELECTION_DB_KEEP)
    {
        RUX_LOG(RUX_LOG_DEBUG, Category(),
                "Number of device set map (%u) in %s is within limit. No need to clean.",
                static_cast<unsigned>(count), name);
        return;
    }
    RUX_LOG(RUX_LOG_INFO, Category(), "%u device set maps in %s will be erased.",
            static_cast<unsigned>(count - DEVICE_SELECTION_DB_KEEP), name);
    RuxVectorEraseRange(&list->entries, RuxVectorBegin(&list->entries) + DEVICE_SELECTION_DB_KEEP,
                        RuxVectorEnd(&list->entries));
}
}  // namespace

// Walks the history until an entry settles the new choice, and adds the set as a new entry if none
// does. True with written unset means that nothing needed to change or that the set was too small
// to record. When anotherPass is set, derivedDevices and selection describe a second set that
// still has to be recorded.
bool DeviceSelectionDBUpdateDeviceSetMap(RuxAllocator* allocator,
                                         const DeviceSelectionDBUpdate* update,
                                         DeviceSelectionDBUpdateResult* result)
{
    if (allocator == nullptr || update == nullptr || update->devices == nullptr ||
        result == nullptr || !KnownKind(update->kind))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Invalid parameters");
        return false;
    }
    // Cleared at the start, so the small-set and failure returns below cannot leave answers from
    // an earlier call. Rejected parameters return before this and leave result untouched.
    result->written = false;
    result->anotherPass = false;
    for (uint32_t& index : result->selection) index = DEVICE_SELECTION_NO_DEVICE;
    const uint32_t kind = update->kind;
    const char* name = DeviceSelectionDbName(kind);
    const RuxVector_DeviceDetail* set = update->devices;
    const size_t count = RuxVectorSize(set);
    const uint32_t* wanted = update->selection;
    const DeviceDetail* choice[3] = {nullptr, nullptr, nullptr};
    uint32_t selection[3] = {DEVICE_SELECTION_NO_DEVICE, DEVICE_SELECTION_NO_DEVICE,
                             DEVICE_SELECTION_NO_DEVICE};
    if (kind == DEVICE_SELECTION_DB_VIDEO)
    {
        if (count < 2)
        {
            RUX_LOG(RUX_LOG_INFO, Category(),
                    "Number of devices to be added to %s is less than 2. Ignoring", name);
            return true;
        }
        if (wanted[DEVICE_SET_MAP_CAMERA] >= count)
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Invalid selection index for video device");
            return false;
        }
        selection[DEVICE_SET_MAP_CAMERA] = wanted[DEVICE_SET_MAP_CAMERA];
    }
    else
    {
        // The same minimum as in ReadEntry, which drops audio entries with fewer than three
        // devices, so a smaller set would be lost at the next load. Too few devices is not an
        // error, hence true.
        if (count < 3)
        {
            RUX_LOG(RUX_LOG_INFO, Category(),
                    "Number of devices to be added to %s is less than 3. Ignoring", name);
            return true;
        }
        if (wanted[DEVICE_SET_MAP_SPEAKER] >= count || wanted[DEVICE_SET_MAP_MICROPHONE] >= count)
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Invalid selection index for audio devices");
            return false;
        }
        selection[DEVICE_SET_MAP_SPEAKER] = wanted[DEVICE_SET_MAP_SPEAKER];
        selection[DEVICE_SET_MAP_MICROPHONE] = wanted[DEVICE_SET_MAP_MICROPHONE];
    }
    for (uint32_t which = 0; which < 3; ++which)
    {
        // The choices point into the caller's set and not into the history, so they stay valid
        // while entries are erased and inserted below.
        if (selection[which] != DEVICE_SELECTION_NO_DEVICE)
            choice[which] = RuxVectorAtConst(set, selection[which]);
    }
    const DeviceDetail* newMicrophone =
        kind == DEVICE_SELECTION_DB_AUDIO ? choice[DEVICE_SET_MAP_MICROPHONE] : nullptr;

    DeviceSelectionList* list = EnsureList(kind, allocator);
    if (list == nullptr)
        return false;
    RuxLockGuard<RuxMutex> guard(&list->mutex);
    const size_t startSize = RuxVectorSize(&list->entries);
    bool changed = false;
    bool stopped = false;
    for (size_t i = 0; i < RuxVectorSize(&list->entries) && !stopped; ++i)
    {
        DeviceSetMap* stored = RuxVectorAt(&list->entries, i);
        const auto index = static_cast<uint32_t>(i);
        if (!ValidStoredChoice(kind, stored, index))
            continue;
        const bool same = SameChoice(kind, stored, choice);
        // With a stored set A, B, C, the answer is 1 for a new set A, B, C, 2 for A, B, 3 for A,
        // B, C, D and 4 for A, D. Each case then depends on whether the chosen devices are the
        // same.
        switch (CompareDeviceSets(&stored->devices, set))
        {
            case 1:
                if (same)
                {
                    if (CopyMicrophoneWord(kind, stored, choice))
                    {
                        RUX_LOG(
                            RUX_LOG_INFO, Category(),
                            "Updating device set map at index = %u with modified audio setting.",
                            index);
                        changed = true;
                    }
                    else
                    {
                        RUX_LOG(
                            RUX_LOG_DEBUG, Category(),
                            "Update device DB request. Device set map is already present in DB at "
                            "index = %u.",
                            index);
                    }
                }
                else
                {
                    RUX_LOG(
                        RUX_LOG_INFO, Category(),
                        "Update device DB request. Same set as at index = %u with different device "
                        "selection. So update the selection.",
                        index);
                    ReplaceChoice(kind, list, i, choice, result, &changed);
                }
                // The walk has to end here: ReplaceChoice may have erased this entry and inserted
                // at the front, after which stored and i no longer refer to the same entry.
                stopped = true;
                break;
            case 2:
                if (same)
                {
                    RUX_LOG(RUX_LOG_INFO, Category(),
                            "Update device DB request - new set is a subset of set at index = %u "
                            "with same "
                            "device selection.",
                            index);
                    // The larger stored set already answers for the smaller one, because
                    // SelectDevice accepts larger sets, so only the microphone's word may need
                    // updating. The copy comes first in the expression so that it runs even when
                    // changed is already true.
                    changed = CopyMicrophoneWord(kind, stored, choice) || changed;
                    stopped = true;
                }
                else
                {
                    // The walk continues, and if nothing else settles it the smaller set becomes
                    // its own entry. Lookups prefer an equal set, so both choices can live side by
                    // side.
                    RUX_LOG(RUX_LOG_INFO, Category(),
                            "Update device DB request - new set is a subset of set at index = %u "
                            "but with "
                            "different device selection.",
                            index);
                }
                break;
            case 3:
                if (same)
                {
                    RUX_LOG(RUX_LOG_INFO, Category(),
                            "Update device DB request - new set is a Unionset of set at index %u "
                            "with same "
                            "device selection.",
                            index);
                    // The larger new set takes the place of the stored one, unless another entry
                    // already holds exactly that set. In that case this entry stays and the walk
                    // goes on without adding a duplicate.
                    if (!HaveDuplicatedSet(list, set))
                    {
                        RuxVectorErase(&list->entries, RuxVectorBegin(&list->entries) + i);
                        InsertFront(list, set, selection, newMicrophone);
                        changed = true;
                        stopped = true;
                    }
                }
                else
                {
                    RUX_LOG(RUX_LOG_INFO, Category(),
                            "Update device DB request - new set is a subset of set at index = %u "
                            "but with "
                            "different device selection.",
                            index);
                }
                break;
            case 4:
                if (same)
                {
                    RUX_LOG(RUX_LOG_INFO, Category(),
                            "Update device DB request - new set is different set compared with set "
                            "at index "
                            "= %u with same selection. Merging sets to create a Unionset",
                            index);
                    RuxVector_DeviceDetail merged;
                    RuxVectorConstructDefault(&merged, allocator);
                    uint32_t mergedSelection[3];
                    // One entry with all the devices replaces two that agree on the choice. Stored
                    // A, B and new A, C, both choosing A, become A, B, C with A chosen, and a
                    // later lookup with either pair finds it as a larger set.
                    CreateVectorUnionSet(&stored->devices, set, &merged);
                    // Positions are worked out in the merged list before the stored entry is
                    // erased, so a failure here loses nothing. The walk stops either way.
                    if (ChoiceInto(kind, &merged, choice, mergedSelection))
                    {
                        RuxVectorErase(&list->entries, RuxVectorBegin(&list->entries) + i);
                        InsertFront(list, &merged, mergedSelection, newMicrophone);
                        changed = true;
                    }
                    RuxVectorDestruct(&merged);
                    stopped = true;
                }
                else
                {
                    RUX_LOG(RUX_LOG_INFO, Category(),
                            "Update device DB request - new set is different set with different "
                            "selection "
                            "compared with set at index = %u.",
                            index);
                }
                break;
            default:
                RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                             "Error occured while comparing device sets");
                break;
        }
    }
    if (!stopped)
    {
        // Trimming happens only when a new entry is about to be added and the history has reached
        // the reading limit. It then drops to the smaller number to keep, and the new entry makes
        // one more. Trimming before the insertion keeps the new entry out of the cut.
        if (startSize >= DEVICE_SELECTION_DB_MAX_READ)
            CleanExtraDeviceSetMap(list);
        changed = InsertFront(list, set, selection, nullptr) || changed;
    }
    if (changed)
    {
        // Writes the whole history while its mutex is still held, so the stored list matches one
        // state of the entries.
        StoreSelectionMapSet(list);
        result->written = true;
    }
    else
    {
        // Every call's start asks; nothing changed is the usual answer.
        RUX_LOG(RUX_LOG_DEBUG, Category(), "%s is not updated as it is up-to-date.", name);
    }
    return true;
}

// ---- Pairing microphone and speaker ----

namespace
{
uint32_t FirstWithId(const RuxVector_DeviceDetail* devices, const RuxString* id)
{
    const size_t count = RuxVectorSize(devices);
    // The search stops below the no-device index, so a position that was found can never be
    // mistaken for the marker returned when nothing matches.
    for (size_t i = 0; i < count && i < DEVICE_SELECTION_NO_DEVICE; ++i)
    {
        if (IsSameDeviceId(RuxVectorAtConst(devices, i), RuxStringCStr(id)))
            return static_cast<uint32_t>(i);
    }
    return DEVICE_SELECTION_NO_DEVICE;
}
}  // namespace

// Tries to bring microphone and speaker onto one device by moving one of the two indexes. True
// means that they now share an id. False means either rejected arguments, with nothing written, or
// that no shared device was found, with the indexes unchanged and the details still filled in.
bool FinalizeAudioDeviceSelection(const RuxVector_DeviceDetail* microphones,
                                  const RuxVector_DeviceDetail* speakers, uint32_t* microphoneIndex,
                                  uint32_t* speakerIndex, DeviceDetail* selectedMicrophone,
                                  DeviceDetail* selectedSpeaker)
{
    if (microphones == nullptr || speakers == nullptr || microphoneIndex == nullptr ||
        speakerIndex == nullptr || *microphoneIndex >= RuxVectorSize(microphones) ||
        *speakerIndex >= RuxVectorSize(speakers))
        return false;
    const DeviceDetail* microphone = RuxVectorAtConst(microphones, *microphoneIndex);
    const DeviceDetail* speaker = RuxVectorAtConst(speakers, *speakerIndex);
    bool moved = false;
    if (IsSameDeviceId(microphone, RuxStringCStr(&speaker->id)))
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, Category(),
                     "Selected Mic and speaker are from the same device.");
        moved = true;
    }
    else
    {
        RUX_LOG_TEXT(
            RUX_LOG_INFO, Category(),
            "Selected Mic and speaker are from different device. Attempting to select them "
            "from same device.");
        // Keeps the microphone and looks for a speaker with its id. With microphone X chosen and
        // the speakers Y, X, the speaker index becomes 1. The index is changed only on success, so
        // a failed try leaves the other move free to run.
        auto moveSpeaker = [&]
        {
            const uint32_t at = FirstWithId(speakers, &microphone->id);
            if (at == DEVICE_SELECTION_NO_DEVICE)
                return false;
            *speakerIndex = at;
            return true;
        };
        auto moveMicrophone = [&]
        {
            const uint32_t at = FirstWithId(microphones, &speaker->id);
            if (at == DEVICE_SELECTION_NO_DEVICE)
                return false;
            *microphoneIndex = at;
            return true;
        };
        const bool microphonePreferred = microphone->properties & DEVICE_PROPERTY_PREFERRED;
        const bool speakerPreferred = speaker->properties & DEVICE_PROPERTY_PREFERRED;
        // A preferred device is not given up for one that is not. If only the microphone is
        // preferred, only the speaker may move, and the other way round. If both or neither are
        // preferred, the speaker is tried first and then the microphone.
        if (microphonePreferred)
            moved = moveSpeaker() || (speakerPreferred && moveMicrophone());
        else if (!speakerPreferred)
            moved = moveSpeaker() || moveMicrophone();
        else
            moved = moveMicrophone();
    }
    // The details are read again through the indexes, because the pointers taken at the start
    // still refer to the devices chosen before any move.
    if (selectedMicrophone != nullptr)
        DeviceDetailAssign(selectedMicrophone, RuxVectorAtConst(microphones, *microphoneIndex));
    if (selectedSpeaker != nullptr)
        DeviceDetailAssign(selectedSpeaker, RuxVectorAtConst(speakers, *speakerIndex));
    return moved;
}

// An unknown kind and a history that was never created both give 0.
uint32_t DeviceSelectionDBGetNumEntries_(uint32_t kind)
{
    DeviceSelectionList* list = ListOf(kind);
    if (list == nullptr)
        return 0;
    RuxLockGuard<RuxMutex> guard(&list->mutex);
    return static_cast<uint32_t>(RuxVectorSize(&list->entries));
}

// Copies the entry out under the mutex, so the caller's copy does not depend on later updates. The
// caller must pass an entry that is already constructed, since it is assigned to and not built.
// The count may have changed since DeviceSelectionDBGetNumEntries_, so the index is checked again
// here.
bool DeviceSelectionDBGetEntry_(uint32_t kind, uint32_t index, DeviceSetMap* entry)
{
    DeviceSelectionList* list = ListOf(kind);
    if (list == nullptr || entry == nullptr)
        return false;
    RuxLockGuard<RuxMutex> guard(&list->mutex);
    if (index >= RuxVectorSize(&list->entries))
        return false;
    return DeviceSetMapAssign(entry, RuxVectorAtConst(&list->entries, index)) != nullptr;
}
