#pragma once
// The one design of the device managers (cameras now, microphones and speakers later): a shared
// internal manager owns the devices and the list of started handles; the first handle started
// enumerates and starts the detector, the last one stopped stops it and destroys every device.
// Each device change removes the vanished devices before it adds the new ones, and every event is
// delivered with the device lock held, on the thread that starts or stops a handle (the replay of
// the current list) or on the detector thread (changes).
//
// Traits supply the types and the platform:
//   Handle        struct with eventCallback, userData, internalManager (an Internal*)
//   Internal      the manager's own type, derived from this core
//   Device        the device object; Record the enumeration record; Records a vector of them
//   Callback      void-or-bool (*)(Handle*, int32_t event, Device*, void* userData)
//   static bool Matches(const Device*, const Record*)
//   static Device* NewDevice(RuxAllocator*, const Record*)        (null on failure)
//   static void DeleteDevice(RuxAllocator*, Device*)
//   static const char* Name(const Device*), Id(const Device*), RecordName(...), RecordId(...)
//   static bool GetDeviceList(Core*, Records*)
//   static bool StartDetector(Core*); static void StopDetector(Core*)
//   static RuxLogCategory Category()
//   kTexts: the log texts of this kind of device.

#include <new>
#include <vector>

#include "RuxLog.h"
#include "RuxMutex.h"
#include "RuxStdAllocator.h"

enum
{
    RUX_DEVICE_MANAGER_EVENT_ADDED = 0,
    RUX_DEVICE_MANAGER_EVENT_REMOVED = 1,
};

struct RuxDeviceManagerTexts
{
    const char* handleStarted;  // "%lu": handles in the list
    const char* handleStopped;  // "%lu": the handle's position, from 1
    const char* deviceAdded;    // "%s (%s)": name, id
    const char* deviceRemoved;
    const char* unableToAdd;
    const char* temporaryList;  // the temporary list could not be made
};

template <typename Traits>
class RuxDeviceManagerCore
{
public:
    using Handle = typename Traits::Handle;
    using Device = typename Traits::Device;
    using Record = typename Traits::Record;
    using Records = typename Traits::Records;
    using Platform = typename Traits::Platform;

    explicit RuxDeviceManagerCore(RuxAllocator* allocator)
        : allocator_(allocator),
          handles_(RuxStdAllocator<Handle*>(allocator)),
          devices_(RuxStdAllocator<Device*>(allocator))
    {
    }

    // False when a lock cannot be made (nothing is left built then).
    bool Construct()
    {
        if (!RuxMutexConstruct(&deviceLock_))
            return false;
        if (!RuxMutexConstruct(&startStopLock_))
        {
            RuxMutexDestruct(&deviceLock_);
            return false;
        }
        return true;
    }

    void Destruct()
    {
        RuxMutexDestruct(&startStopLock_);
        RuxMutexDestruct(&deviceLock_);
    }

    RuxAllocator* Allocator() const { return allocator_; }
    RuxMutex* DeviceLock() { return &deviceLock_; }
    Platform& PlatformState() { return platform_; }

    bool Start(Handle* handle, typename Traits::Callback callback, void* userData)
    {
        RuxMutexGuard startStop(&startStopLock_);
        {
            RuxMutexGuard devices(&deviceLock_);
            if (handle->internalManager)
                return true;
        }
        if (handles_.empty())
        {
            if (!ProcessDeviceChange())
                return false;
            if (!Traits::StartDetector(this))
                return false;
        }
        RuxMutexGuard devices(&deviceLock_);
        handle->eventCallback = callback;
        handle->userData = userData;
        handle->internalManager = static_cast<typename Traits::Internal*>(this);
        try
        {
            handles_.push_back(handle);
        }
        catch (const std::bad_alloc&)
        {
            handle->internalManager = nullptr;
            return false;
        }
        if (handle->eventCallback)
        {
            for (Device* device : devices_)
                handle->eventCallback(handle, RUX_DEVICE_MANAGER_EVENT_ADDED, device,
                                      handle->userData);
        }
        RUX_LOG(RUX_LOG_DEBUG, Traits::Category(), Traits::kTexts.handleStarted,
                static_cast<unsigned long>(handles_.size()));
        return true;
    }

    void Stop(Handle* handle)
    {
        RuxMutexGuard startStop(&startStopLock_);
        {
            RuxMutexGuard devices(&deviceLock_);
            if (handle->internalManager != this)
                return;
            handle->internalManager = nullptr;
            if (handle->eventCallback)
            {
                for (auto it = devices_.rbegin(); it != devices_.rend(); ++it)
                    handle->eventCallback(handle, RUX_DEVICE_MANAGER_EVENT_REMOVED, *it,
                                          handle->userData);
            }
            unsigned long position = 0;
            for (auto it = handles_.begin(); it != handles_.end(); ++it)
            {
                ++position;
                if (*it == handle)
                {
                    handles_.erase(it);
                    break;
                }
            }
            RUX_LOG(RUX_LOG_DEBUG, Traits::Category(), Traits::kTexts.handleStopped, position);
            if (!handles_.empty())
                return;
        }
        Traits::StopDetector(this);
        RuxMutexGuard devices(&deviceLock_);
        for (Device* device : devices_) Traits::DeleteDevice(allocator_, device);
        devices_.clear();
    }

    size_t NumDevices(const Handle* handle)
    {
        RuxMutexGuard devices(&deviceLock_);
        return handle->internalManager == this ? devices_.size() : 0;
    }

    Device* GetDevice(const Handle* handle, size_t index)
    {
        RuxMutexGuard devices(&deviceLock_);
        if (handle->internalManager != this || index >= devices_.size())
            return nullptr;
        return devices_[index];
    }

    // Lists the devices and works out what was removed and added. False when the listing failed
    // (nothing changes then) or the temporary list cannot be made.
    bool ProcessDeviceChange()
    {
        Records records;
        if (!Traits::ConstructRecords(&records, allocator_))
        {
            RUX_LOG_TEXT(RUX_LOG_WARNING, Traits::Category(), Traits::kTexts.temporaryList);
            return false;
        }
        bool listed;
        {
            RuxMutexGuard devices(&deviceLock_);
            listed = Traits::GetDeviceList(this, &records);
            if (listed)
            {
                RemoveDevices(&records);
                AddDevices(&records);
            }
        }
        Traits::DestructRecords(&records);
        return listed;
    }

    // Reports every device removed and destroys it.
    bool RemoveAllDevices()
    {
        Records none;
        if (!Traits::ConstructRecords(&none, allocator_))
        {
            RUX_LOG_TEXT(RUX_LOG_WARNING, Traits::Category(), Traits::kTexts.temporaryList);
            return false;
        }
        {
            RuxMutexGuard devices(&deviceLock_);
            RemoveDevices(&none);
        }
        Traits::DestructRecords(&none);
        return true;
    }

private:
    void Tell(int32_t event, Device* device)
    {
        for (Handle* handle : handles_)
        {
            if (handle->eventCallback)
                handle->eventCallback(handle, event, device, handle->userData);
        }
    }

    bool Known(const Record* record) const
    {
        for (const Device* device : devices_)
        {
            if (Traits::Matches(device, record))
                return true;
        }
        return false;
    }

    void RemoveDevices(const Records* records)
    {
        for (auto it = devices_.begin(); it != devices_.end();)
        {
            Device* device = *it;
            bool present = false;
            for (size_t i = 0; i < Traits::RecordCount(records) && !present; ++i)
                present = Traits::Matches(device, Traits::RecordAt(records, i));
            if (present)
            {
                ++it;
                continue;
            }
            RUX_LOG(RUX_LOG_INFO, Traits::Category(), Traits::kTexts.deviceRemoved,
                    Traits::Name(device), Traits::Id(device));
            it = devices_.erase(it);
            Tell(RUX_DEVICE_MANAGER_EVENT_REMOVED, device);
            Traits::DeleteDevice(allocator_, device);
        }
    }

    void AddDevices(const Records* records)
    {
        for (size_t i = 0; i < Traits::RecordCount(records); ++i)
        {
            const Record* record = Traits::RecordAt(records, i);
            if (!Known(record))
                AddDevice(record);
        }
    }

    bool AddDevice(const Record* record)
    {
        Device* device = Traits::NewDevice(allocator_, record);
        if (device)
        {
            try
            {
                devices_.push_back(device);
            }
            catch (const std::bad_alloc&)
            {
                Traits::DeleteDevice(allocator_, device);
                device = nullptr;
            }
        }
        if (!device)
        {
            RUX_LOG(RUX_LOG_WARNING, Traits::Category(), Traits::kTexts.unableToAdd,
                    Traits::RecordName(record), Traits::RecordId(record));
            return false;
        }
        Tell(RUX_DEVICE_MANAGER_EVENT_ADDED, device);
        RUX_LOG(RUX_LOG_INFO, Traits::Category(), Traits::kTexts.deviceAdded, Traits::Name(device),
                Traits::Id(device));
        return true;
    }

    RuxAllocator* allocator_;
    RuxMutex deviceLock_;     // devices and handles; held while callbacks run
    RuxMutex startStopLock_;  // serialises Start and Stop of handles and of the detector
    std::vector<Handle*, RuxStdAllocator<Handle*>> handles_;  // started, in start order
    std::vector<Device*, RuxStdAllocator<Device*>> devices_;  // in the order they were added
    Platform platform_;
};
