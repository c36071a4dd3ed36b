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
//
// Managers with a virtual entry that stands for the system's default device (microphones) add:
//   static constexpr bool kVirtualEntry = true
//   static Device* NewDevice(Core*, const Record*) and NewVirtualDevice(Core*) (null on failure)
//   static bool IsVirtual(const Device*)        the virtual entry is never matched with records
//   static void LogVirtualRemoved(const Device*), LogNotVirtual(const Device*)
//   static void UpdateVirtual(Core*)            after every change, under the device lock
// The virtual entry is built just before the first device of an empty list and removed after the
// last one; a device change there succeeds even when the listing fails (nothing changes then).

#include <new>
#include <vector>

#include "RuxLog.h"
#include "RuxMutex.h"
#include "RuxStdAllocator.h"

enum
{
    RUX_DEVICE_MANAGER_EVENT_ADDED = 0,
    RUX_DEVICE_MANAGER_EVENT_REMOVED = 1,
    RUX_DEVICE_MANAGER_EVENT_DEFAULT_CHANGED = 2,  // the virtual entry follows another device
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
    static constexpr bool kVirtual = requires { Traits::kVirtualEntry; };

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
                if constexpr (kVirtual)
                {
                    if (!devices_.empty())
                        Traits::UpdateVirtual(this);
                }
            }
        }
        Traits::DestructRecords(&records);
        if constexpr (kVirtual)
            return true;
        else
            return listed;
    }

    // With the device lock held (callbacks and the platform's passes).
    size_t CountLocked() const { return devices_.size(); }
    Device* AtLocked(size_t index) const
    {
        return index < devices_.size() ? devices_[index] : nullptr;
    }
    // Every started handle, in start order, with the device lock held.
    void Tell(int32_t event, Device* device)
    {
        for (Handle* handle : handles_)
        {
            if (handle->eventCallback)
                handle->eventCallback(handle, event, device, handle->userData);
        }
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
    bool Known(const Record* record) const
    {
        for (const Device* device : devices_)
        {
            if constexpr (kVirtual)
            {
                if (Traits::IsVirtual(device))
                    continue;
            }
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
            if constexpr (kVirtual)
            {
                if (Traits::IsVirtual(device))
                {
                    ++it;
                    continue;
                }
            }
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
        if constexpr (kVirtual)
        {
            if (devices_.size() != 1)
                return;
            Device* last = devices_.front();
            if (!Traits::IsVirtual(last))
            {
                Traits::LogNotVirtual(last);
                return;
            }
            Traits::LogVirtualRemoved(last);
            devices_.clear();
            Tell(RUX_DEVICE_MANAGER_EVENT_REMOVED, last);
            Traits::DeleteDevice(allocator_, last);
        }
    }

    void AddDevices(const Records* records)
    {
        for (size_t i = 0; i < Traits::RecordCount(records); ++i)
        {
            const Record* record = Traits::RecordAt(records, i);
            if (Known(record))
                continue;
            if constexpr (kVirtual)
            {
                if (devices_.empty())
                    AddDevice(Traits::NewVirtualDevice(this), Traits::kVirtualName,
                              Traits::kVirtualId);
                AddDevice(Traits::NewDevice(this, record), Traits::RecordName(record),
                          Traits::RecordId(record));
            }
            else
            {
                AddDevice(Traits::NewDevice(allocator_, record), Traits::RecordName(record),
                          Traits::RecordId(record));
            }
        }
    }

    // Takes over a device just built (null: it could not be built).
    bool AddDevice(Device* device, const char* name, const char* id)
    {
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
            RUX_LOG(RUX_LOG_WARNING, Traits::Category(), Traits::kTexts.unableToAdd, name, id);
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
