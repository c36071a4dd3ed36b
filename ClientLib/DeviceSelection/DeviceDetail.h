#pragma once
// DeviceDetail: one camera, speaker or microphone as the device selection works on it (id, display
// name, properties word), its text form "<name>:DevId=<id>:DevType=<V|S|M>", the identity rules
// that tell when two descriptions name the same device, and the set operations of the selection
// history over vectors of devices.
//
// Threads: the functions keep no state; a vector may be read from several threads at once.
// Log category "App".

#include <stddef.h>
#include <stdint.h>

#include "RuxAllocator.h"
#include "RuxString.h"
#include "RuxValueOps.h"
#include "RuxVector.h"

// Bits of the properties word.
enum : uint32_t
{
    DEVICE_PROPERTY_PREFERRED = 0x01,
    DEVICE_PROPERTY_SPEAKER = 0x02,
    DEVICE_PROPERTY_MICROPHONE = 0x04,
    DEVICE_PROPERTY_ECHO_CANCELLATION = 0x08,
    DEVICE_PROPERTY_GAIN_CONTROL = 0x10,
};
// Device type codes of the client library; the type field of a properties word is
// (properties >> 1) & 3 with 0 for cameras.
enum : uint32_t
{
    DEVICE_TYPE_SPEAKER = 1,
    DEVICE_TYPE_MICROPHONE = 2,
    DEVICE_TYPE_CAMERA = 3,
};
// A device list holds at most 30 devices; the index 30 means no device.
#define DEVICE_SELECTION_NO_DEVICE 30u

struct DeviceDetail
{
    RuxString id;
    RuxString name;
    uint32_t properties;
};

inline uint32_t DeviceDetailTypeField(uint32_t properties)
{
    return (properties >> 1) & 3;
}

// Both strings empty, properties 0. False ("Invalid function parameters") without either argument.
bool DeviceDetailConstructDefault(DeviceDetail* detail, RuxAllocator* allocator);
void DeviceDetailDestruct(DeviceDetail* detail);
DeviceDetail* DeviceDetailConstructCopy(DeviceDetail* detail, const DeviceDetail* other);
// Both strings and the properties word; null only when a string cannot be copied.
DeviceDetail* DeviceDetailAssign(DeviceDetail* detail, const DeviceDetail* other);
// Member by member (the identity rules are IsSameDeviceDetail).
bool DeviceDetailEqual(const DeviceDetail* a, const DeviceDetail* b);
bool DeviceDetailLess(const DeviceDetail* a, const DeviceDetail* b);
bool DeviceDetailSwap(DeviceDetail* a, DeviceDetail* b);

RUX_VALUE_OPS(DeviceDetail);
RUX_VECTOR_INSTANCE(DeviceDetail);

// ---- Text forms ----
// Assigns "%s:DevId=%s:DevType=%s" (type letter "S", "M", or "V" for any other type field) to
// text. False ("Device name or ID is invalid") for an empty name or id.
bool DeviceSelectionGetTextFromDeviceDetail(const DeviceDetail* detail, RuxString* text);
// Reads a device text (at most its first 1024 characters) into detail, which must be
// constructed. typeCode (may be null) gets 1, 2 or 3, or 0 when no type was read. The preferred
// bit follows the name (type code 2 when no type was read). True only when name, id and type
// were all taken; a name of 128 characters or more and an id of more than 256 are refused.
bool DeviceSelectionGetDeviceDetailFromText(const char* text, DeviceDetail* detail,
                                            uint32_t* typeCode);
// The same over the first length characters of text (no terminator needed).
bool DeviceSelectionGetDeviceDetailFromTextN(const char* text, size_t length, DeviceDetail* detail,
                                             uint32_t* typeCode);

// ---- Identity rules ----
// Whether the name contains "USB Audio Device" (index 0) or "USB Video Device" (index 1); index
// may be null.
bool IsGenericDeviceName(const char* name, uint32_t* index);
// Equal ignoring letter case, whatever the type.
bool DeviceSelectionDBIsSameDeviceName(uint32_t type, const char* nameA, const char* nameB);
// Same type field and: generic names compare their ids byte for byte, other names by
// DeviceSelectionDBIsSameDeviceName.
bool IsSameDeviceDetail(const DeviceDetail* a, const DeviceDetail* b);
// The device's id equals text ignoring letter case.
bool IsSameDeviceId(const DeviceDetail* detail, const char* text);
// Index of the first device of the vector that is the same device, else 30.
uint32_t DeviceSelectionIsDeviceInList(const RuxVector_DeviceDetail* devices,
                                       const DeviceDetail* detail);

// ---- Set operations ----
// 0 missing set, 1 equal, 2 newSet a proper subset of stored, 3 newSet a proper superset of
// stored, 4 neither.
uint32_t CompareDeviceSets(const RuxVector_DeviceDetail* stored,
                           const RuxVector_DeviceDetail* newSet);
// out (constructed) becomes a copy of the longer vector (a when both are equally long) with each
// device of the other one that it lacks appended. True when at least one device was appended.
bool CreateVectorUnionSet(const RuxVector_DeviceDetail* a, const RuxVector_DeviceDetail* b,
                          RuxVector_DeviceDetail* out);
