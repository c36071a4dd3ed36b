#pragma once
// Reconciliation of a new device list with the current one and the selectors the device
// selection manager uses (kiosk device, OS default, the user's OS-default-mode device, a named
// device, the first device). Every function here expects the caller to hold the mutex of the list
// it changes and, for a microphone or speaker, the other audio list's mutex too.
//
// Log category "App".

#include <atomic>

#include "DeviceSelectionManager.h"
#include "RuxMutex.h"

struct CurrentDeviceList
{
    RuxMutex mutex;
    RuxAllocator* allocator;
    uint32_t type;
    // Read without the mutex by DeviceSelectionManagerGetSelectedDeviceIndex.
    std::atomic<uint32_t> selectedIndex;
    RuxVector_DeviceDetail devices;
    void* deviceManager;
};

// ---- Manager state the reconciliation shares ----
// "speaker", "microphone", "camera", "<unknown>".
const char* DeviceTypeName(uint32_t type);
// The list of a type, or null when it is absent or the type is unknown.
CurrentDeviceList* DeviceSelectionManagerList_(uint32_t type);
AppConfiguration* DeviceSelectionManagerConfiguration_(void);
// "Device Selection Method V02", read at each decision; 0 without a store.
uint32_t DeviceSelectionManagerMethod_(void);
// Whether the preferred-device rule runs first in this decision.
bool DeviceSelectionManagerPreferredFirst_(void);
void DeviceSelectionManagerSetFirstAutoChoiceMade_(void);
// The valid selected entry of the list, or null.
DeviceDetail* DeviceSelectionManagerSelected_(CurrentDeviceList* list);
// Writes the "Selected" key of the type: the selection text of detail, or the empty text.
bool DeviceSelectionManagerStoreSelected_(uint32_t type, const DeviceDetail* detail);
// "%s:DevId=%s" cut to 1024 characters; buffer of 1025 bytes.
void DeviceSelectionManagerSelectionText_(const DeviceDetail* detail, char* text);
// Sets bits 0x08 and 0x10 of the selected microphone for one of the causes 0 to 13.
void SelectAecAndAgcForAudioDevice(uint32_t cause, uint32_t carriedProperties);

// ---- Reconciliation ----
bool DeviceSelectionDeviceListModified(uint32_t type, const DeviceListRecord* record,
                                       CurrentDeviceList* list, bool useListSelection,
                                       bool retainPrevious, bool initializing, bool keepSelection,
                                       bool forceReselect);
// Whether the record holds other devices than the list (other count, or an entry not listed).
bool IsDeviceListChanged(const CurrentDeviceList* list, const DeviceListRecord* record);
bool IsSameDeviceEntry(uint32_t type, const char* nameA, const char* idA, const char* nameB,
                       const char* idB);

// ---- Selectors ----
bool SelectKioskDevice(uint32_t type);
uint32_t SelectOSDefaultDevice(uint32_t type, bool initializing);
uint32_t SelectGivenOSDefaultDevice(uint32_t type, const char* name, bool initializing);
uint32_t SelectUserSelectedOsDefaultDevice(uint32_t type, bool initializing);
uint32_t SelectFirstDeviceInList(uint32_t type, bool initializing);
bool SelectOsDefaultAudioDevices(bool initializing);
