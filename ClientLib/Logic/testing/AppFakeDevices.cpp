/*
 * Replaces the SDK's camera, microphone, speaker and screen managers with scripted devices, so
 * that the code under test runs without hardware. A test scripts the devices of a type, a
 * manager's start turns the script into device records and announces them through its callback,
 * and the FromThread functions later deliver additions, removals and suspensions from another
 * thread. The handles given out as SDK device types are FakeDevice addresses, which the getters
 * cast back. g_lock guards the device records, g_streamLock the streams and queued frames; where
 * both are needed g_lock is taken first, and device callbacks run with neither held.
 */
#include "AppFakeDevices.h"

#include <string.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "RuxAudioCapturer.h"
#include "RuxAudioCapturerManager.h"
#include "RuxAudioPlaybackDevice.h"
#include "RuxAudioPlaybackManager.h"
#include "RuxAudioPlaybackStream.h"
#include "RuxMediaFrame.h"
#include "RuxPcmFrame.h"
#include "RuxScreen.h"
#include "RuxScreenManager.h"
#include "RuxString.h"
#include "RuxVideoCapturer.h"
#include "RuxVideoCapturerManager.h"

namespace
{
// A removed device keeps its slot, so a removal makes no room for another addition until the list
// is rebuilt.
constexpr size_t kMaxDevices = 40;  // 39 scripted and one added from a thread

// A stand-in device: the managers hand out its address as their device type.
struct FakeDevice
{
    // The audio getters return C strings and the camera getters RuxString pointers, so the name is
    // kept in both forms.
    std::string name;
    RuxString rname;
    RuxString rid;
    // True once rname and rid hold constructed strings, which must then be destructed before the
    // slot is filled again.
    bool built = false;
    AppFakeScriptedDevice script;
    bool removed = false;  // reported removed: no longer listed, the storage stays valid
    RuxVideoCapturerSuspendCallback onSuspended = nullptr;
    RuxVideoCapturerSuspendCallback onUnsuspended = nullptr;
    // One field serves both suspend callbacks: the later registration's data is passed to either
    // of them.
    void* suspendData = nullptr;
};

// The state of one device type, guarded by g_lock. The array is fixed, so a handle's address
// survives later additions; what it describes changes once count returns to zero and the slot is
// filled anew.
struct TypeState
{
    // The script that the next start copies into devices. Changes to the live list do not reach
    // it, so a restart brings the scripted devices back.
    std::vector<AppFakeScriptedDevice> names;
    FakeDevice devices[kMaxDevices];
    // Slots in use, removed devices included; ListedCount gives the number a manager reports.
    size_t count = 0;
    // The manager whose callback receives the device events, null while there is none.
    void* startedManager = nullptr;
    // Stored without its type because the three managers' callbacks have different signatures;
    // CallFromDetector casts it back by device type.
    void* callback = nullptr;
    void* userData = nullptr;
    // Managers started while another one is: they list the same devices (a tone player's own
    // speaker manager beside the core's).
    std::vector<void*> listers;
    // Call with g_lock held. A lister keeps its view of the devices even after the started manager
    // has stopped, because stopping leaves the device slots as they are.
    bool Lists(void* manager) const
    {
        return manager == startedManager ||
               std::find(listers.begin(), listers.end(), manager) != listers.end();
    }
};

std::mutex g_lock;
// Indexed by the value of AppFakeDeviceType; a further type needs a larger array here and its own
// case in CallFromDetector.
TypeState g_types[3];

// A stream of a stand-in speaker: the real record, of which the core reads the speaker and the
// playing flag, and the speaker's name.
struct FakeStream
{
    RuxAudioPlaybackStream stream{};
    std::string name;
};
std::mutex g_streamLock;
// Held by pointer because callers keep the address of the stream inside each entry, which must not
// move when the vector grows.
std::vector<FakeStream*> g_streams;
std::vector<AppFakeQueuedFrame> g_frames;
// Atomic, so that the default speaker can be read without a lock; it is an index among the listed
// speakers, negative for none.
std::atomic<int> g_osDefaultSpeaker{-1};

// Leaves g_streams alone: a stream is freed only by its removal, so one still held across a reset
// stays valid and stays counted in LiveStreams.
void ResetSpeakerStreams()
{
    std::lock_guard<std::mutex> lock(g_streamLock);
    g_frames.clear();
    g_osDefaultSpeaker = -1;
}

TypeState& State(AppFakeDeviceType type)
{
    return g_types[static_cast<int>(type)];
}

// Fills the id and the physical name from the name where the script leaves them out, so a device
// scripted as just "cam" also has the id "cam".
AppFakeScriptedDevice Completed(AppFakeScriptedDevice script)
{
    if (script.id.empty())
        script.id = script.name;
    if (script.physicalName.empty())
        script.physicalName = script.name;
    return script;
}

// Call with g_lock held. Takes the next slot and rewrites it whole, so that nothing from an
// earlier device in that slot, such as its suspend callbacks or removed mark, carries over.
// Answers null when all slots are taken.
FakeDevice* MakeDevice(TypeState& state, const AppFakeScriptedDevice& script)
{
    if (state.count == kMaxDevices)
        return nullptr;
    FakeDevice& device = state.devices[state.count++];
    // The slot may have been used before a restart or reset; constructing over its strings without
    // destructing them first would leak them.
    if (device.built)
    {
        RuxStringDestruct(&device.rname);
        RuxStringDestruct(&device.rid);
    }
    device.script = Completed(script);
    device.name = device.script.name;
    device.removed = false;
    device.onSuspended = device.onUnsuspended = nullptr;
    device.suspendData = nullptr;
    RuxStringConstructCStr(&device.rname, device.name.c_str(), RuxAllocatorGetDefault());
    RuxStringConstructCStr(&device.rid, device.script.id.c_str(), RuxAllocatorGetDefault());
    device.built = true;
    return &device;
}

FakeDevice* MakeDevice(TypeState& state, const std::string& name)
{
    AppFakeScriptedDevice script;
    script.name = name;
    return MakeDevice(state, script);
}

const FakeDevice* AsDevice(const void* device)
{
    return static_cast<const FakeDevice*>(device);
}

// Shared by the three device managers' starts. The first manager builds the device list from the
// script and becomes the one that gets events; starting that same manager again rebuilds the list
// and announces it again.
template <typename Manager, typename Device, typename Callback>
bool Start(AppFakeDeviceType type, const char* function, Manager* manager, Callback callback,
           void* userData)
{
    // A scripted failure returns before any state changes, so the manager counts as not started.
    if (!AppFakeDevices().recorder.Record(function, manager))
        return false;
    std::vector<FakeDevice*> added;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        TypeState& state = State(type);
        // A second manager only joins the listers: it can count and fetch the existing devices,
        // but its callback is not kept and it hears of no device.
        if (state.startedManager && state.startedManager != manager)
        {
            state.listers.push_back(manager);
            return true;
        }
        state.count = 0;
        for (const auto& script : state.names)
            if (FakeDevice* device = MakeDevice(state, script))
                added.push_back(device);
        state.startedManager = manager;
        state.callback = reinterpret_cast<void*>(callback);
        state.userData = userData;
    }
    // Runs after g_lock is released: the callback may ask the manager for its devices, which takes
    // the same non-recursive mutex and would deadlock. Event 0 stands for an added device.
    if (callback)
        for (FakeDevice* device : added)
            callback(manager, 0, reinterpret_cast<Device*>(device), userData);
    return true;
}

// Serves the started manager and a lister alike. The stored callback is left in place, since it is
// read only while startedManager is set.
void Stop(AppFakeDeviceType type, const char* function, void* manager)
{
    AppFakeDevices().recorder.Record(function, manager);
    std::lock_guard<std::mutex> lock(g_lock);
    TypeState& state = State(type);
    if (state.startedManager == manager)
        state.startedManager = nullptr;
    state.listers.erase(std::remove(state.listers.begin(), state.listers.end(), manager),
                        state.listers.end());
}

// The index-th listed device (removed ones are not listed); g_lock held.
FakeDevice* ListedDevice(TypeState& state, size_t index)
{
    // The index counts down only on listed devices, because the removed check comes first. With A,
    // B and C where B is removed, index 1 passes A, skips B and returns C.
    for (size_t i = 0; i < state.count; ++i)
        if (!state.devices[i].removed && index-- == 0)
            return &state.devices[i];
    return nullptr;
}

size_t ListedCount(const TypeState& state)
{
    size_t count = 0;
    for (size_t i = 0; i < state.count; ++i) count += state.devices[i].removed ? 0 : 1;
    return count;
}

// Answers null for a manager that lists nothing and for an index past the listed devices.
template <typename Device>
Device* GetDevice(AppFakeDeviceType type, void* manager, size_t index)
{
    std::lock_guard<std::mutex> lock(g_lock);
    TypeState& state = State(type);
    if (!state.Lists(manager))
        return nullptr;
    return reinterpret_cast<Device*>(ListedDevice(state, index));
}

size_t GetNumDevices(AppFakeDeviceType type, void* manager)
{
    std::lock_guard<std::mutex> lock(g_lock);
    TypeState& state = State(type);
    return state.Lists(manager) ? ListedCount(state) : 0;
}

// Calls the started manager's callback with the event for the device, on a thread of its own,
// and waits for that thread.
void CallFromDetector(AppFakeDeviceType type, void* manager, void* callback, void* userData,
                      int32_t event, FakeDevice* device)
{
    // The caller must not hold g_lock: the callback may take it on the new thread, while this
    // thread waits in join for that callback to end. The join also lets the lambda capture the
    // arguments by reference.
    std::thread detector(
        [&]
        {
            // Each cast restores the signature that Start stored for this device type; calling
            // through any other signature would be undefined.
            switch (type)
            {
                case AppFakeDeviceType::Camera:
                    reinterpret_cast<RuxVideoCapturerManagerEventCallback>(callback)(
                        static_cast<RuxVideoCapturerManager*>(manager), event,
                        reinterpret_cast<RuxVideoCapturer*>(device), userData);
                    break;
                case AppFakeDeviceType::Microphone:
                    reinterpret_cast<RuxAudioCapturerManagerEventCallback>(callback)(
                        static_cast<RuxAudioCapturerManager*>(manager), event,
                        reinterpret_cast<RuxAudioCapturer*>(device), userData);
                    break;
                case AppFakeDeviceType::Speaker:
                    reinterpret_cast<RuxAudioPlaybackManagerEventCallback>(callback)(
                        static_cast<RuxAudioPlaybackManager*>(manager), event,
                        reinterpret_cast<RuxAudioPlaybackDevice*>(device), userData);
                    break;
            }
        });
    detector.join();
}

bool CopyId(const void* device, RuxString* out)
{
    return RuxStringAssignCStr(out, AsDevice(device)->script.id.c_str()) != nullptr;
}
}  // namespace

AppFakeDevicesState& AppFakeDevices()
{
    // Built on first use, so it is ready whatever the initialisation order of the test's own
    // globals.
    static AppFakeDevicesState state;
    return state;
}

// Empties scripts, lists, listers, queued frames and recorded calls. The slots keep their built
// strings, which MakeDevice frees on reuse. The screen list is not part of this, so a test that
// set screens must set them anew itself.
void AppFakeDevicesState::Reset()
{
    recorder.Reset();
    std::lock_guard<std::mutex> lock(g_lock);
    for (TypeState& state : g_types)
    {
        state.names.clear();
        state.count = 0;
        state.startedManager = nullptr;
        state.listers.clear();
    }
    // Takes g_streamLock while g_lock is held, which fixes the order of the two; code holding
    // g_streamLock must not then take g_lock.
    ResetSpeakerStreams();
}

// Takes effect at the next start; a list already live stays as it is. The first eight names are
// used and the rest dropped.
void AppFakeDevicesState::SetDevices(AppFakeDeviceType type, const std::vector<std::string>& names)
{
    std::lock_guard<std::mutex> lock(g_lock);
    auto& scripted = State(type).names;
    scripted.clear();
    for (size_t i = 0; i < std::min<size_t>(names.size(), 8); ++i)
    {
        AppFakeScriptedDevice script;
        script.name = names[i];
        scripted.push_back(script);
    }
}

// As SetDevices, but with full device records and up to 39 of them, which leaves one of the 40
// slots for AddDeviceFromThread.
void AppFakeDevicesState::SetScriptedDevices(AppFakeDeviceType type,
                                             const std::vector<AppFakeScriptedDevice>& scriptedList)
{
    std::lock_guard<std::mutex> lock(g_lock);
    State(type).names.assign(
        scriptedList.begin(),
        scriptedList.begin() + static_cast<long>(std::min<size_t>(scriptedList.size(), 39)));
}

// Swaps the live list without any callback, as if the devices had changed unannounced. The slots
// are rewritten in place, so a handle fetched earlier now describes whichever new device took its
// slot, and its suspend callbacks are gone.
bool AppFakeDevicesState::ReplaceLiveDevices(AppFakeDeviceType type,
                                             const std::vector<AppFakeScriptedDevice>& scriptedList)
{
    std::lock_guard<std::mutex> lock(g_lock);
    TypeState& state = State(type);
    if (!state.startedManager)
        return false;
    state.count = 0;
    for (size_t i = 0; i < std::min<size_t>(scriptedList.size(), 39); ++i)
        MakeDevice(state, scriptedList[i]);
    return true;
}

// Gives the same address that the managers hand out, for comparison with the handles the core
// holds, and needs no started manager.
void* AppFakeDevicesState::LiveDevice(AppFakeDeviceType type, size_t index)
{
    std::lock_guard<std::mutex> lock(g_lock);
    return ListedDevice(State(type), index);
}

// Delivers an event for the first listed device of that name. Answers false, with no call made,
// when no manager is started or the name is not listed.
bool AppFakeDevicesState::DeviceEventFromThread(AppFakeDeviceType type, const std::string& name,
                                                int32_t event)
{
    void* manager;
    void* callback;
    void* userData;
    FakeDevice* device = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        TypeState& state = State(type);
        if (!state.startedManager)
            return false;
        for (size_t i = 0; i < state.count && !device; ++i)
            if (!state.devices[i].removed && state.devices[i].name == name)
                device = &state.devices[i];
        if (!device)
            return false;
        // Event 1 is a removal. The mark is set before the callback runs, so a listing made inside
        // the callback already lacks the device, while the handle passed to it stays readable.
        if (event == 1)
            device->removed = true;
        manager = state.startedManager;
        callback = state.callback;
        userData = state.userData;
    }
    CallFromDetector(type, manager, callback, userData, event, device);
    return true;
}

// Needs no started manager, only a listed camera of that name. False can also mean that no
// callback was registered for this direction; the suspended flag has changed even then.
bool AppFakeDevicesState::SuspendCameraFromThread(const std::string& name, bool suspended)
{
    FakeDevice* device = nullptr;
    RuxVideoCapturerSuspendCallback callback = nullptr;
    void* data = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        TypeState& state = State(AppFakeDeviceType::Camera);
        for (size_t i = 0; i < state.count && !device; ++i)
            if (!state.devices[i].removed && state.devices[i].name == name)
                device = &state.devices[i];
        if (!device)
            return false;
        // Set before the callback, so that RuxVideoCapturerIsDisabled already gives the new answer
        // when called from inside it.
        device->script.suspended = suspended;
        callback = suspended ? device->onSuspended : device->onUnsuspended;
        data = device->suspendData;
    }
    if (!callback)
        return false;
    std::thread detector([&] { callback(reinterpret_cast<RuxVideoCapturer*>(device), data); });
    detector.join();
    return true;
}

// Adds one device to the live list and announces it with event 0. The script is unchanged, so the
// device is gone after the next start.
bool AppFakeDevicesState::AddDeviceFromThread(AppFakeDeviceType type, const std::string& name,
                                              bool suspended)
{
    void* manager;
    void* callback;
    void* userData;
    FakeDevice* device;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        TypeState& state = State(type);
        if (!state.startedManager)
            return false;
        device = MakeDevice(state, name);
        // Set under the lock before the announcement, so a camera can arrive already suspended.
        if (device)
            device->script.suspended = suspended;
        manager = state.startedManager;
        callback = state.callback;
        userData = state.userData;
    }
    // All 40 slots were in use; nothing is announced.
    if (!device)
        return false;
    CallFromDetector(type, manager, callback, userData, 0, device);
    return true;
}

// Successful starts minus successful stops, zero when they pair up. Names are matched by their
// ending, so a speaker's own start and stop count along with the managers': one manager start, one
// speaker start and one speaker stop give 1.
int AppFakeDevicesState::StartedBalance() const
{
    int balance = 0;
    for (const auto& call : recorder.Calls())
    {
        const std::string& f = call.function;
        // A failed start owes no stop, so counting it would unbalance a correct caller.
        if (!call.succeeded)
            continue;
        // The size test comes first because size() - 5 would wrap on a shorter name and make
        // compare throw.
        if (f.size() > 5 && f.compare(f.size() - 5, 5, "Start") == 0)
            ++balance;
        else if (f.size() > 4 && f.compare(f.size() - 4, 4, "Stop") == 0)
            --balance;
    }
    return balance;
}

// Successful constructs minus successful destructs over the recorded managers. The two words never
// match each other, since "Destruct" does not contain "Construct".
int AppFakeDevicesState::ConstructedBalance() const
{
    int balance = 0;
    for (const auto& call : recorder.Calls())
    {
        const std::string& f = call.function;
        if (!call.succeeded)
            continue;
        if (f.find("Construct") != std::string::npos)
            ++balance;
        else if (f.find("Destruct") != std::string::npos)
            --balance;
    }
    return balance;
}

// ---- Camera manager ----

RuxVideoCapturerManager* RuxVideoCapturerManagerConstruct(RuxVideoCapturerManager* handle,
                                                          RuxAllocator*)
{
    // A scripted failure answers null with the caller's storage untouched; otherwise the handle is
    // just an emptied record, and the device state lives in g_types under its address. The
    // microphone and speaker managers do the same.
    if (!AppFakeDevices().recorder.Record("RuxVideoCapturerManagerConstruct", handle))
        return nullptr;
    *handle = RuxVideoCapturerManager{};
    return handle;
}

void RuxVideoCapturerManagerDestruct(RuxVideoCapturerManager* handle)
{
    AppFakeDevices().recorder.Record("RuxVideoCapturerManagerDestruct", handle);
}

bool RuxVideoCapturerManagerStart(RuxVideoCapturerManager* handle,
                                  RuxVideoCapturerManagerEventCallback callback, void* userData)
{
    return Start<RuxVideoCapturerManager, RuxVideoCapturer>(
        AppFakeDeviceType::Camera, "RuxVideoCapturerManagerStart", handle, callback, userData);
}

void RuxVideoCapturerManagerStop(RuxVideoCapturerManager* handle)
{
    Stop(AppFakeDeviceType::Camera, "RuxVideoCapturerManagerStop", handle);
}

size_t RuxVideoCapturerManagerGetNumDevices(RuxVideoCapturerManager* handle)
{
    return GetNumDevices(AppFakeDeviceType::Camera, handle);
}

RuxVideoCapturer* RuxVideoCapturerManagerGetDevice(RuxVideoCapturerManager* handle, size_t index)
{
    return GetDevice<RuxVideoCapturer>(AppFakeDeviceType::Camera, handle, index);
}

const RuxString* RuxVideoCapturerGetName(const RuxVideoCapturer* camera)
{
    return &AsDevice(camera)->rname;
}

const RuxString* RuxVideoCapturerGetId(const RuxVideoCapturer* camera)
{
    return &AsDevice(camera)->rid;
}

bool RuxVideoCapturerRegisterSuspendedCallback(RuxVideoCapturer* camera,
                                               RuxVideoCapturerSuspendCallback callback, void* data)
{
    // A scripted failure leaves an earlier registration in force.
    if (!AppFakeDevices().recorder.Record("RuxVideoCapturerRegisterSuspendedCallback", camera))
        return false;
    // SuspendCameraFromThread reads the callback and its data together under this lock, so they
    // are written together under it too.
    std::lock_guard<std::mutex> lock(g_lock);
    auto* device = static_cast<FakeDevice*>(static_cast<void*>(camera));
    device->onSuspended = callback;
    device->suspendData = data;
    return true;
}

bool RuxVideoCapturerRegisterUnsuspendedCallback(RuxVideoCapturer* camera,
                                                 RuxVideoCapturerSuspendCallback callback,
                                                 void* data)
{
    if (!AppFakeDevices().recorder.Record("RuxVideoCapturerRegisterUnsuspendedCallback", camera))
        return false;
    std::lock_guard<std::mutex> lock(g_lock);
    auto* device = static_cast<FakeDevice*>(static_cast<void*>(camera));
    device->onUnsuspended = callback;
    device->suspendData = data;
    return true;
}

bool RuxVideoCapturerIsDisabled(RuxVideoCapturer* camera)
{
    // The flag may be changed by SuspendCameraFromThread at the same time, hence the lock; that
    // function releases it before its callback, so this call works from there.
    std::lock_guard<std::mutex> lock(g_lock);
    return AsDevice(camera)->script.suspended;
}

bool RuxVideoCapturerGetCapabilities(RuxVideoCapturer* camera,
                                     RuxVector_RuxVideoCapturerCapability* capabilities)
{
    if (!AppFakeDevices().recorder.Record("RuxVideoCapturerGetCapabilities", camera))
        return false;
    // The modes replace what the vector held instead of adding to it, so one vector can serve
    // several cameras in turn.
    RuxVector_RuxVideoCapturerCapabilityClear(capabilities);
    for (const AppFakeCameraMode& mode : AsDevice(camera)->script.modes)
    {
        RuxVideoCapturerCapability capability{};
        RuxMediaFormatConstructCStr(&capability.format, mode.format);
        capability.width = mode.width;
        capability.height = mode.height;
        // The interval is in nanoseconds: a rate of 25 gives 40000000. A rate of 0 gives 0 instead
        // of a division by zero.
        capability.frameInterval = mode.rate ? 1000000000 / mode.rate : 0;
        RuxVector_RuxVideoCapturerCapabilityPushBack(capabilities, &capability);
    }
    return true;
}

// ---- Microphone manager ----

RuxAudioCapturerManager* RuxAudioCapturerManagerConstruct(RuxAudioCapturerManager* handle,
                                                          RuxAllocator*)
{
    if (!AppFakeDevices().recorder.Record("RuxAudioCapturerManagerConstruct", handle))
        return nullptr;
    *handle = RuxAudioCapturerManager{};
    return handle;
}

void RuxAudioCapturerManagerDestruct(RuxAudioCapturerManager* handle)
{
    AppFakeDevices().recorder.Record("RuxAudioCapturerManagerDestruct", handle);
}

bool RuxAudioCapturerManagerStart(RuxAudioCapturerManager* handle,
                                  RuxAudioCapturerManagerEventCallback callback, void* userData)
{
    return Start<RuxAudioCapturerManager, RuxAudioCapturer>(
        AppFakeDeviceType::Microphone, "RuxAudioCapturerManagerStart", handle, callback, userData);
}

void RuxAudioCapturerManagerStop(RuxAudioCapturerManager* handle)
{
    Stop(AppFakeDeviceType::Microphone, "RuxAudioCapturerManagerStop", handle);
}

size_t RuxAudioCapturerManagerGetNumDevices(RuxAudioCapturerManager* handle)
{
    return GetNumDevices(AppFakeDeviceType::Microphone, handle);
}

RuxAudioCapturer* RuxAudioCapturerManagerGetDevice(RuxAudioCapturerManager* handle, size_t index)
{
    return GetDevice<RuxAudioCapturer>(AppFakeDeviceType::Microphone, handle, index);
}

RuxAudioCapturer* RuxAudioCapturerManagerGetOsDefaultDevice(RuxAudioCapturerManager*)
{
    // No default microphone can be scripted, so callers get the answer of a system without one.
    return nullptr;
}

// The pointer leads into the device's slot and holds until that slot is filled again. The same
// goes for the other name and id getters.
const char* RuxAudioCapturerGetName(RuxAudioCapturer* capturer)
{
    return AsDevice(capturer)->name.c_str();
}

const char* RuxAudioCapturerGetId(const RuxAudioCapturer* capturer)
{
    return AsDevice(capturer)->script.id.c_str();
}

const char* RuxAudioCapturerGetPhysicalName(RuxAudioCapturer* capturer)
{
    return AsDevice(capturer)->script.physicalName.c_str();
}

bool RuxAudioCapturerCopyPhysicalId(const RuxAudioCapturer* capturer, RuxString* out)
{
    return CopyId(capturer, out);
}

// ---- Speaker manager ----

RuxAudioPlaybackManager* RuxAudioPlaybackManagerConstruct(RuxAudioPlaybackManager* handle,
                                                          RuxAllocator*)
{
    if (!AppFakeDevices().recorder.Record("RuxAudioPlaybackManagerConstruct", handle))
        return nullptr;
    *handle = RuxAudioPlaybackManager{};
    return handle;
}

void RuxAudioPlaybackManagerDestruct(RuxAudioPlaybackManager* handle)
{
    AppFakeDevices().recorder.Record("RuxAudioPlaybackManagerDestruct", handle);
}

bool RuxAudioPlaybackManagerStart(RuxAudioPlaybackManager* handle,
                                  RuxAudioPlaybackManagerEventCallback callback, void* userData)
{
    return Start<RuxAudioPlaybackManager, RuxAudioPlaybackDevice>(
        AppFakeDeviceType::Speaker, "RuxAudioPlaybackManagerStart", handle, callback, userData);
}

void RuxAudioPlaybackManagerStop(RuxAudioPlaybackManager* handle)
{
    Stop(AppFakeDeviceType::Speaker, "RuxAudioPlaybackManagerStop", handle);
}

size_t RuxAudioPlaybackManagerGetNumDevices(RuxAudioPlaybackManager* handle)
{
    return GetNumDevices(AppFakeDeviceType::Speaker, handle);
}

RuxAudioPlaybackDevice* RuxAudioPlaybackManagerGetDevice(RuxAudioPlaybackManager* handle,
                                                         size_t index)
{
    return GetDevice<RuxAudioPlaybackDevice>(AppFakeDeviceType::Speaker, handle, index);
}

RuxAudioPlaybackDevice* RuxAudioPlaybackManagerGetOsDefaultDevice(RuxAudioPlaybackManager* handle)
{
    // The index is resolved at each call, among the speakers then listed. With A, B and C and
    // index 1 the default is B; once A is removed it is C. An index past the end, or a manager
    // that lists nothing, gives null.
    const int index = g_osDefaultSpeaker.load();
    return index < 0 ? nullptr
                     : GetDevice<RuxAudioPlaybackDevice>(AppFakeDeviceType::Speaker, handle,
                                                         static_cast<size_t>(index));
}

const char* RuxAudioPlaybackDeviceGetName(RuxAudioPlaybackDevice* speaker)
{
    return AsDevice(speaker)->name.c_str();
}

const char* RuxAudioPlaybackDeviceGetId(const RuxAudioPlaybackDevice* speaker)
{
    return AsDevice(speaker)->script.id.c_str();
}

const char* RuxAudioPlaybackDeviceGetPhysicalName(RuxAudioPlaybackDevice* speaker)
{
    return AsDevice(speaker)->script.physicalName.c_str();
}

int32_t RuxAudioPlaybackDeviceGetState(RuxAudioPlaybackDevice* speaker)
{
    return AsDevice(speaker)->script.state;
}

void RuxAudioPlaybackDeviceStop(RuxAudioPlaybackDevice* speaker)
{
    AppFakeDevices().recorder.Record("RuxAudioPlaybackDeviceStop", speaker);
}

void RuxAudioPlaybackDeviceMute(RuxAudioPlaybackDevice* speaker)
{
    AppFakeDevices().recorder.Record("RuxAudioPlaybackDeviceMute", speaker);
}

void RuxAudioPlaybackDeviceUnmute(RuxAudioPlaybackDevice* speaker)
{
    AppFakeDevices().recorder.Record("RuxAudioPlaybackDeviceUnmute", speaker);
}

// ---- Speaker streams: each queued frame is recorded with its capture time ----

bool RuxAudioPlaybackDeviceStart(RuxAudioPlaybackDevice* speaker, uint32_t sampleRate,
                                 uint32_t numChannels, uint32_t bitsPerSample, void*)
{
    // Packs the format into one number for the test to compare: 48000 Hz, 2 channels and 16 bits
    // give 4800000 + 20 + 2 = 4800022. The parts stay readable while channels and bytes per sample
    // are single digits.
    return AppFakeDevices().recorder.Record(
        "RuxAudioPlaybackDeviceStart", speaker,
        sampleRate * 100 + numChannels * 10 + bitsPerSample / 8);
}

RuxAudioPlaybackStream* RuxAudioPlaybackDeviceAddStream(RuxAudioPlaybackDevice* speaker, void*)
{
    if (!AppFakeDevices().recorder.Record("RuxAudioPlaybackDeviceAddStream", speaker))
        return nullptr;
    auto* fake = new FakeStream;
    // Copied, so that frames are still credited to this speaker after its device slot has been
    // given to another.
    fake->name = AsDevice(speaker)->name;
    RuxMutexConstruct(&fake->stream.mutex);
    fake->stream.speaker = speaker;
    fake->stream.playing = false;
    std::lock_guard<std::mutex> lock(g_streamLock);
    g_streams.push_back(fake);
    return &fake->stream;
}

// The call is recorded even when the stream is unknown, which answers false. After a true answer
// the stream pointer is dead.
bool RuxAudioPlaybackDeviceRemoveStream(RuxAudioPlaybackDevice* speaker,
                                        RuxAudioPlaybackStream* stream)
{
    AppFakeDevices().recorder.Record("RuxAudioPlaybackDeviceRemoveStream", speaker);
    std::lock_guard<std::mutex> lock(g_streamLock);
    auto it = std::find_if(g_streams.begin(), g_streams.end(),
                           [stream](FakeStream* fake) { return &fake->stream == stream; });
    if (it == g_streams.end())
        return false;
    // The mutex was constructed by hand in RuxAudioPlaybackDeviceAddStream, so deleting the record
    // alone would not release it.
    RuxMutexDestruct(&(*it)->stream.mutex);
    delete *it;
    g_streams.erase(it);
    return true;
}

void RuxAudioPlaybackStreamStart(RuxAudioPlaybackStream* stream)
{
    RuxMutexGuard guard(&stream->mutex);
    stream->playing = true;
}

void RuxAudioPlaybackStreamStop(RuxAudioPlaybackStream* stream)
{
    RuxMutexGuard guard(&stream->mutex);
    stream->playing = false;
}

// Records the frame whether or not the stream is playing, and answers true in either case. The
// media frame is only read, and just the figures a test checks are kept.
bool RuxAudioPlaybackStreamPlayAudioFrame(RuxAudioPlaybackStream* stream, RuxMediaFrame* frame)
{
    RuxPcmFrame* pcm = RuxMediaFrameGetPcmFrame(frame);
    AppFakeQueuedFrame queued;
    queued.captureTime = RuxMediaFrameGetCaptureTime(frame);
    // A frame without PCM data is still queued, with zero samples and rate, so that its capture
    // time is not lost.
    queued.samples = pcm ? RuxPcmFrameGetNumSamples(pcm) : 0;
    queued.sampleRate = pcm ? RuxPcmFrameGetSampleRate(pcm) : 0;
    // An empty frame has no first sample to read.
    if (pcm && queued.samples != 0)
        queued.firstSample = RuxPcmFrameGetSamplesConst(pcm)[0];
    std::lock_guard<std::mutex> lock(g_streamLock);
    // The stream is looked up by address without being read, so a pointer that is no longer listed
    // just leaves the speaker unset.
    for (FakeStream* fake : g_streams)
        if (&fake->stream == stream)
            queued.speaker = fake->name;
    g_frames.push_back(queued);
    return true;
}

// A copy, so that the test can go through it while other threads go on queueing frames.
std::vector<AppFakeQueuedFrame> AppFakeDevicesState::QueuedFrames() const
{
    std::lock_guard<std::mutex> lock(g_streamLock);
    return g_frames;
}

size_t AppFakeDevicesState::LiveStreams() const
{
    std::lock_guard<std::mutex> lock(g_streamLock);
    return g_streams.size();
}

// Clears the playing flag of each live stream, as when the speaker goes away under the caller. The
// streams stay listed and still have to be removed.
void AppFakeDevicesState::DisconnectStreams()
{
    std::lock_guard<std::mutex> lock(g_streamLock);
    for (FakeStream* fake : g_streams)
    {
        // The flag is read and written under the stream's own mutex, taken here inside
        // g_streamLock; taking them the other way round elsewhere could deadlock.
        RuxMutexGuard guard(&fake->stream.mutex);
        fake->stream.playing = false;
    }
}

// Counts among the listed speakers, negative for none. It is only looked up when asked for, so it
// may be set before any manager starts.
void AppFakeDevicesState::SetOsDefaultSpeaker(int index)
{
    g_osDefaultSpeaker = index;
}

bool RuxAudioPlaybackDeviceCopyPhysicalId(const RuxAudioPlaybackDevice* speaker, RuxString* out)
{
    return CopyId(speaker, out);
}

// ---- Screen manager (constructed, not started, until the sharing work starts it) ----

RuxScreenManager* RuxScreenManagerConstruct(RuxScreenManager* manager, void* userData,
                                            RuxAllocator* allocator)
{
    if (!AppFakeDevices().recorder.Record("RuxScreenManagerConstruct", manager))
        return nullptr;
    manager->userData = userData;
    manager->allocator = allocator;
    return manager;
}

void RuxScreenManagerDestruct(RuxScreenManager* manager)
{
    AppFakeDevices().recorder.Record("RuxScreenManagerDestruct", manager);
}

// The screens "screen0" and "screen1" exist; the stand-in never reads into them.
RuxScreen* AppFakeDevicesScreen(int index)
{
    // Static, so each index has one fixed address that a test can compare with what the core was
    // given.
    static RuxScreen screens[2];
    return index >= 0 && index < 2 ? &screens[index] : nullptr;
}

// Knows just the two fixed screens; the list given to AppFakeDevicesSetScreens plays no part here.
// The call is recorded, but its outcome does not change the answer.
RuxScreen* RuxScreenManagerGetScreen(RuxScreenManager* manager, const RuxString* id)
{
    AppFakeDevices().recorder.Record("RuxScreenManagerGetScreen", manager);
    const std::string text = id ? RuxStringCStr(id) : "";
    for (int i = 0; i < 2; ++i)
        if (text == "screen" + std::to_string(i))
            return AppFakeDevicesScreen(i);
    return nullptr;
}

// ---- The screen manager's callbacks, start and screen list ----
// RuxScreen's own functions live beside the manager's log category; the stand-in provides it so
// that the real manager is never linked.
RuxLogCategory g_ruxScreenManagerLogCategory;

namespace
{
// This lock and the list below are built on first use, so a test may set screens from its own
// static initialisation.
std::mutex& FakeScreenLock()
{
    static std::mutex lock;
    return lock;
}
std::vector<AppFakeScreen>& FakeScreens()
{
    static std::vector<AppFakeScreen> screens;
    return screens;
}
}  // namespace

// Replaces the whole list and calls no screen callback; the new list shows at the next
// RuxScreenManagerGetScreens.
void AppFakeDevicesSetScreens(const std::vector<AppFakeScreen>& screens)
{
    std::lock_guard<std::mutex> guard(FakeScreenLock());
    FakeScreens() = screens;
}

void RuxScreenManagerSetScreenAddedCallback(RuxScreenManager* manager,
                                            RuxScreenManagerScreenCallback callback)
{
    manager->screenAdded = callback;
}
void RuxScreenManagerSetScreenRemovedCallback(RuxScreenManager* manager,
                                              RuxScreenManagerScreenCallback callback)
{
    manager->screenRemoved = callback;
}
void RuxScreenManagerSetScreenChangedCallback(RuxScreenManager* manager,
                                              RuxScreenManagerScreenChangedCallback callback)
{
    manager->screenChanged = callback;
}
// Starts nothing: it records the call and passes on the scripted outcome. A success counts in
// StartedBalance until the matching stop.
bool RuxScreenManagerStart(RuxScreenManager* manager)
{
    return AppFakeDevices().recorder.Record("RuxScreenManagerStart", manager);
}
void RuxScreenManagerStop(RuxScreenManager* manager)
{
    AppFakeDevices().recorder.Record("RuxScreenManagerStop", manager);
}
bool RuxScreenManagerGetScreens(RuxScreenManager* manager, RuxVector_RuxScreen* out)
{
    if (!AppFakeDevices().recorder.Record("RuxScreenManagerGetScreens", manager))
        return false;
    // Held over the whole loop, so the result is one consistent list even if a test sets new
    // screens meanwhile.
    std::lock_guard<std::mutex> guard(FakeScreenLock());
    RuxVector_RuxScreenClear(out);
    for (const AppFakeScreen& s : FakeScreens())
    {
        // Each pass builds a temporary screen and destructs it after the push, which keeps
        // construct and destruct paired for every entry.
        RuxScreen screen;
        RuxScreenConstruct(&screen, s.id.c_str(), s.name.c_str(), "", &s.rect, &s.workArea, s.dpiX,
                           s.dpiY, s.primary, 0, RuxAllocatorGetDefault());
        RuxVector_RuxScreenPushBack(out, &screen);
        RuxScreenDestruct(&screen);
    }
    return true;
}
