/*
 * Turns short device strings into the records that DeviceSelectionManagerSetNewDeviceList takes
 * and runs the manager against a store of its own. Adopt leads from the strings through MakeRecord
 * into the manager; results come back from the manager through SelectedName, SelectedProperties
 * and Listed, and from the store through StoredList and StoredSelected. The manager is reached by
 * free functions, so its state belongs to the process and SetUp resets it before attaching the
 * store. SetUp does not initialise the manager: a test calls Init itself, after the steps that
 * must come first.
 */
#pragma once
// Test support of the device selection manager tests: device list records built as the client
// core builds them, a configuration store in a temporary directory, and the manager started and
// stopped around each test.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "AppConfiguration.h"
#include "DeviceSelectionDB.h"
#include "DeviceSelectionManager.h"
#include "DeviceSelectionTesting.h"

namespace devsel
{
constexpr uint32_t kNone = DEVICE_SELECTION_NO_DEVICE;
constexpr uint32_t kSpeaker = DEVICE_TYPE_SPEAKER;
constexpr uint32_t kMicrophone = DEVICE_TYPE_MICROPHONE;
constexpr uint32_t kCamera = DEVICE_TYPE_CAMERA;

// A camera has no type bit, so the properties word of a camera that is not preferred is 0.
inline uint32_t TypeBitOf(uint32_t type)
{
    return type == kSpeaker ? 0x02u : type == kMicrophone ? 0x04u : 0u;
}

// A record of the type with devices given as "name" (id "id-name") or "name|id"; each entry's
// preferred bit and type bit as the client core sets them.
inline DeviceListRecord MakeRecord(uint32_t type, const std::vector<std::string>& devices,
                                   uint32_t selected = kNone)
{
    DeviceListRecord record;
    // Zeroing gives the loop a count of 0 to build on and leaves zeros in bytes that nothing below
    // writes, such as an entry's reserved ones.
    memset(&record, 0, sizeof(record));
    record.deviceType = type;
    record.selectedIndex = selected;
    for (const std::string& d : devices)
    {
        // The count doubles as the next free index. Nothing checks it here, so the devices passed
        // in must fit the record's entry array.
        DeviceListEntry& e = record.entries[record.count++];
        const size_t bar = d.find('|');
        const std::string name = bar == std::string::npos ? d : d.substr(0, bar);
        // An explicit id lets a microphone and a speaker share one, as the two halves of a headset
        // do: "Headset|hs" in both lists is one device.
        const std::string id = bar == std::string::npos ? "id-" + d : d.substr(bar + 1);
        // snprintf cuts to the field and terminates, so a test that wants unterminated fields has
        // to overwrite them afterwards.
        snprintf(e.name, sizeof(e.name), "%s", name.c_str());
        snprintf(e.id, sizeof(e.id), "%s", id.c_str());
        e.properties = TypeBitOf(type) | (DeviceSelectionManagerIsPreferredDevice(type, e.name)
                                              ? DEVICE_PROPERTY_PREFERRED
                                              : 0u);
    }
    return record;
}

// Initialisers such as kAdded are positional, so reordering these members would change what the
// tests pass without an error from the compiler. A default Flags has all five off.
struct Flags
{
    bool useListSelection = false;
    bool initializing = false;
    bool retainPrevious = false;
    bool keepSelection = false;
    bool forceReselect = false;
};
// The client core's calls: "added" retains the previous device and keeps the selection,
// "removed" only keeps the selection.
constexpr Flags kAdded{false, false, true, true, false};
constexpr Flags kRemoved{false, false, false, true, false};

class ManagerFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = ::testing::TempDir() + "devmanager_XXXXXX";
        // mkdtemp replaces the X characters in the string itself, so the slash can only be
        // appended afterwards. FileStamp relies on that slash when it appends the file name.
        ASSERT_NE(nullptr, mkdtemp(pattern.data()));
        dir_ = pattern + "/";
        DeviceSelectionManagerResetForTest_();
        StartStore();
    }
    void TearDown() override
    {
        // The manager goes first and drops its pointer to the store before the store is
        // destructed. GoogleTest runs TearDown even after a fatal failure in SetUp, which is why
        // live_ decides whether there is a store to destruct.
        DeviceSelectionManagerUninitialize(RuxAllocatorGetDefault());
        DeviceSelectionManagerSetConfiguration_(nullptr);
        if (live_)
            AppConfigurationDestruct(&store_);
        (void)!system(("rm -rf '" + dir_ + "'").c_str());
    }
    void StartStore()
    {
        live_ =
            AppConfigurationConstruct(&store_, dir_.c_str(), RuxAllocatorGetDefault()) != nullptr;
        // A failed ASSERT leaves only this helper; the caller goes on unless it checks for a fatal
        // failure.
        ASSERT_TRUE(live_);
        DeviceSelectionManagerSetConfiguration_(&store_);
    }
    // A restart of the client: manager and store gone, both made again from config.xml.
    void Restart()
    {
        DeviceSelectionManagerUninitialize(RuxAllocatorGetDefault());
        DeviceSelectionManagerSetConfiguration_(nullptr);
        AppConfigurationDestruct(&store_);
        // From here until StartStore succeeds there is no store for TearDown to destruct.
        live_ = false;
        StartStore();
        ASSERT_TRUE(DeviceSelectionManagerInitialize(RuxAllocatorGetDefault(), true));
    }
    void Init() { ASSERT_TRUE(DeviceSelectionManagerInitialize(RuxAllocatorGetDefault(), true)); }
    // Returns the manager's answer instead of asserting, so that a test can expect a refusal and a
    // thread can report a failure through a flag.
    bool Adopt(uint32_t type, const std::vector<std::string>& devices, Flags flags = {},
               uint32_t selected = kNone, void* manager = nullptr)
    {
        const DeviceListRecord record = MakeRecord(type, devices, selected);
        return DeviceSelectionManagerSetNewDeviceList(
            RuxAllocatorGetDefault(), &record, flags.useListSelection, flags.initializing,
            flags.retainPrevious, flags.keepSelection, flags.forceReselect, manager);
    }
    // An empty result stands for "no selection"; the text is copied out before Text destructs the
    // string.
    std::string SelectedName(uint32_t type)
    {
        Text name;
        if (!DeviceSelectionManagerGetSelectedDeviceName(type, &name.s))
            return "";
        return RuxStringCStr(&name.s);
    }
    uint32_t SelectedProperties(uint32_t type)
    {
        DeviceDetail d = MakeDetail({"", "", 0}, RuxAllocatorGetDefault());
        // A failed read gives all bits set, which cannot pass an equality check against a word
        // such as 0x1C.
        uint32_t p = DeviceSelectionManagerGetSelectedDeviceDetails(type, &d, nullptr)
                         ? d.properties
                         : 0xFFFFFFFFu;
        DeviceDetailDestruct(&d);
        return p;
    }
    // Meant for the three known types only: for an unknown type the count is 31 although there is
    // no list behind it.
    std::vector<std::string> Listed(uint32_t type)
    {
        std::vector<std::string> names;
        for (uint32_t i = 0; i < DeviceSelectionManagerGetNumDevices(type); ++i)
            names.push_back(DeviceSelectionManagerGetDeviceNameAtIndex(type, i));
        return names;
    }
    std::vector<std::string> StoredList(uint32_t type)
    {
        std::vector<std::string> texts;
        // Whatever is neither camera nor microphone is read as speaker, here and in
        // StoredSelected.
        const uint32_t n = type == kCamera       ? AppConfigurationGetNumCameras(&store_)
                           : type == kMicrophone ? AppConfigurationGetNumMicrophones(&store_)
                                                 : AppConfigurationGetNumSpeakers(&store_);
        for (uint32_t i = 0; i < n; ++i)
            texts.push_back(type == kCamera       ? AppConfigurationGetCameraAt(&store_, i)
                            : type == kMicrophone ? AppConfigurationGetMicrophoneAt(&store_, i)
                                                  : AppConfigurationGetSpeakerAt(&store_, i));
        return texts;
    }
    std::string StoredSelected(uint32_t type)
    {
        return type == kCamera       ? AppConfigurationGetSelectedCamera(&store_)
               : type == kMicrophone ? AppConfigurationGetSelectedMicrophone(&store_)
                                     : AppConfigurationGetSelectedSpeaker(&store_);
    }
    // As the tests use it, 0 is the history-based method, 1 the kiosk mode, and 2 and 3 leave the
    // audio choice to the operating system.
    void SetMethod(uint32_t method)
    {
        ASSERT_TRUE(AppConfigurationSetDeviceSelectionMethod(&store_, method));
    }
    // Nanosecond time stamp of config.xml (0 when absent).
    long long FileStamp()
    {
        struct stat st;
        if (stat((dir_ + "config.xml").c_str(), &st) != 0)
            return 0;
        // Two seconds and 5 ns give 2000000005. Tests compare stamps for equality to show that a
        // call did not rewrite the file.
        return st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    }
    // An audio history entry as a conference would have written it.
    void RememberAudio(const std::vector<Device>& devices, uint32_t speaker, uint32_t microphone)
    {
        // Both choices index the whole set, not the devices of one type: with two speakers
        // followed by two microphones, 3 is the second microphone. The three selection slots are
        // camera, speaker, microphone.
        Set set(devices);
        Set derived({});
        DeviceSelectionDBUpdate update{
            DEVICE_SELECTION_DB_AUDIO, set.get(), {kNone, speaker, microphone}};
        DeviceSelectionDBUpdateResult result{false, false, derived.get(), {kNone, kNone, kNone}};
        ASSERT_TRUE(
            DeviceSelectionDBUpdateDeviceSetMap(RuxAllocatorGetDefault(), &update, &result));
    }
    void RememberVideo(const std::vector<Device>& devices, uint32_t camera)
    {
        Set set(devices);
        Set derived({});
        DeviceSelectionDBUpdate update{
            DEVICE_SELECTION_DB_VIDEO, set.get(), {camera, kNone, kNone}};
        DeviceSelectionDBUpdateResult result{false, false, derived.get(), {kNone, kNone, kNone}};
        ASSERT_TRUE(
            DeviceSelectionDBUpdateDeviceSetMap(RuxAllocatorGetDefault(), &update, &result));
    }

    // Ties the string's construct and destruct calls to a scope, so that SelectedName can return
    // early without leaking.
    struct Text
    {
        RuxString s;
        Text() { RuxStringConstructDefault(&s, RuxAllocatorGetDefault()); }
        ~Text() { RuxStringDestruct(&s); }
    };

    std::string dir_;
    AppConfiguration store_;
    // True only while store_ is constructed; store_ is raw storage before that.
    bool live_ = false;
};

// Uses the same "id-" rule as MakeRecord, so remembered devices match adopted ones of the same
// name. The preferred bit is not set here, even for a preferred model.
inline Device Cam(const std::string& name)
{
    return {name, "id-" + name, 0};
}
inline Device Spk(const std::string& name, const std::string& id = "")
{
    return {name, id.empty() ? "id-" + name : id, 0x02};
}
// The extra bits stand for audio settings remembered with the microphone: 0x18 gives the word
// 0x1C.
inline Device Mic(const std::string& name, const std::string& id = "", uint32_t extra = 0)
{
    return {name, id.empty() ? "id-" + name : id, 0x04 | extra};
}
}  // namespace devsel
