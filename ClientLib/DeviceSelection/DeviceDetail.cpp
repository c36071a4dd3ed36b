#include "DeviceDetail.h"

#include <string.h>
#include <strings.h>

#include <string_view>

#include "DevicePreferred.h"
#include "DeviceSelectionLog.h"

RuxLogCategory DeviceSelectionLogCategory(void)
{
    // A later registration of the same name answers the id the first one got.
    return RuxLogRegisterCategory("App", "Main Application");
}

namespace
{
constexpr std::string_view kIdMarker = ":DevId=";
constexpr std::string_view kTypeMarker = ":DevType=";
constexpr size_t kMaxTextLength = 1024;
constexpr size_t kMaxNameLength = 127;
constexpr size_t kMaxIdLength = 256;
constexpr const char* kGenericNames[] = {"USB Audio Device", "USB Video Device"};

const char* TypeLetter(uint32_t properties)
{
    switch (DeviceDetailTypeField(properties))
    {
        case 1:
            return "S";
        case 2:
            return "M";
        default:
            return "V";
    }
}
}  // namespace

bool DeviceDetailConstructDefault(DeviceDetail* detail, RuxAllocator* allocator)
{
    if (detail == nullptr || allocator == nullptr)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, DeviceSelectionLogCategory(), "Invalid function parameters");
        return false;
    }
    RuxStringConstructDefault(&detail->id, allocator);
    RuxStringConstructDefault(&detail->name, allocator);
    detail->properties = 0;
    return true;
}

void DeviceDetailDestruct(DeviceDetail* detail)
{
    RuxStringDestruct(&detail->id);
    RuxStringDestruct(&detail->name);
}

DeviceDetail* DeviceDetailConstructCopy(DeviceDetail* detail, const DeviceDetail* other)
{
    if (RuxStringConstructCopy(&detail->id, &other->id) == nullptr)
        return nullptr;
    if (RuxStringConstructCopy(&detail->name, &other->name) == nullptr)
    {
        RuxStringDestruct(&detail->id);
        return nullptr;
    }
    detail->properties = other->properties;
    return detail;
}

DeviceDetail* DeviceDetailAssign(DeviceDetail* detail, const DeviceDetail* other)
{
    if (detail == other)
        return detail;
    if (RuxStringAssign(&detail->id, &other->id) == nullptr ||
        RuxStringAssign(&detail->name, &other->name) == nullptr)
        return nullptr;
    detail->properties = other->properties;
    return detail;
}

bool DeviceDetailEqual(const DeviceDetail* a, const DeviceDetail* b)
{
    return a->properties == b->properties && RuxStringEqual(&a->id, &b->id) &&
           RuxStringEqual(&a->name, &b->name);
}

bool DeviceDetailLess(const DeviceDetail* a, const DeviceDetail* b)
{
    if (!RuxStringEqual(&a->id, &b->id))
        return RuxStringLess(&a->id, &b->id);
    if (!RuxStringEqual(&a->name, &b->name))
        return RuxStringLess(&a->name, &b->name);
    return a->properties < b->properties;
}

bool DeviceDetailSwap(DeviceDetail* a, DeviceDetail* b)
{
    RuxStringSwap(&a->id, &b->id);
    RuxStringSwap(&a->name, &b->name);
    const uint32_t properties = a->properties;
    a->properties = b->properties;
    b->properties = properties;
    return true;
}

bool DeviceSelectionGetTextFromDeviceDetail(const DeviceDetail* detail, RuxString* text)
{
    if (RuxStringEmpty(&detail->name) || RuxStringEmpty(&detail->id))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, DeviceSelectionLogCategory(), "Device name or ID is invalid");
        return false;
    }
    return RuxStringAssignFormatted(text, "%s:DevId=%s:DevType=%s", RuxStringCStr(&detail->name),
                                    RuxStringCStr(&detail->id),
                                    TypeLetter(detail->properties)) != nullptr;
}

bool DeviceSelectionGetDeviceDetailFromText(const char* text, DeviceDetail* detail,
                                            uint32_t* typeCode)
{
    return DeviceSelectionGetDeviceDetailFromTextN(
        text, text != nullptr ? strnlen(text, kMaxTextLength) : 0, detail, typeCode);
}

bool DeviceSelectionGetDeviceDetailFromTextN(const char* text, size_t length, DeviceDetail* detail,
                                             uint32_t* typeCode)
{
    if (typeCode != nullptr)
        *typeCode = 0;
    if (text == nullptr || detail == nullptr)
        return false;
    const std::string_view whole(text, length < kMaxTextLength ? length : kMaxTextLength);
    detail->properties = 0;
    const RuxLogCategory category = DeviceSelectionLogCategory();

    const size_t idAt = whole.find(kIdMarker);
    if (idAt == std::string_view::npos)
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, category, "Device name is not in the device details text");
        return false;
    }
    if (idAt > kMaxNameLength)
    {
        RUX_LOG(RUX_LOG_WARNING, category, "Device name length is too large = %u",
                static_cast<unsigned>(idAt));
        return false;
    }
    if (RuxStringAssignCStrLen(&detail->name, whole.data(), idAt) == nullptr)
        return false;

    const std::string_view rest = whole.substr(idAt + kIdMarker.size());
    const size_t typeAt = rest.find(kTypeMarker);
    bool haveId = false;
    bool haveType = false;
    uint32_t code = 0;
    if (typeAt == std::string_view::npos)
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, category, "Device type is not in the device details text");
    }
    else if (typeAt > kMaxIdLength)
    {
        RUX_LOG(RUX_LOG_WARNING, category, "Device ID length is too large = %u",
                static_cast<unsigned>(typeAt));
        return false;
    }
    else if (typeAt == 0)
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, category, "Device ID is not in the device details text");
    }
    else
    {
        if (RuxStringAssignCStrLen(&detail->id, rest.data(), typeAt) == nullptr)
            return false;
        haveId = true;
        const std::string_view type = rest.substr(typeAt + kTypeMarker.size());
        if (type == "V")
        {
            code = DEVICE_TYPE_CAMERA;
        }
        else if (type == "S")
        {
            code = DEVICE_TYPE_SPEAKER;
            detail->properties |= DEVICE_PROPERTY_SPEAKER;
        }
        else if (type == "M")
        {
            code = DEVICE_TYPE_MICROPHONE;
            detail->properties |= DEVICE_PROPERTY_MICROPHONE;
        }
        haveType = code != 0;
    }
    if (!RuxStringEmpty(&detail->name) &&
        DeviceSelectionIsPreferredDevice(code != 0 ? code : DEVICE_TYPE_MICROPHONE,
                                         RuxStringCStr(&detail->name)))
        detail->properties |= DEVICE_PROPERTY_PREFERRED;
    if (typeCode != nullptr)
        *typeCode = code;
    return !RuxStringEmpty(&detail->name) && haveId && haveType;
}

bool IsGenericDeviceName(const char* name, uint32_t* index)
{
    if (name == nullptr)
        return false;
    for (uint32_t i = 0; i < 2; ++i)
    {
        if (strstr(name, kGenericNames[i]) != nullptr)
        {
            if (index != nullptr)
                *index = i;
            return true;
        }
    }
    return false;
}

bool DeviceSelectionDBIsSameDeviceName(uint32_t, const char* nameA, const char* nameB)
{
    return nameA != nullptr && nameB != nullptr && strcasecmp(nameA, nameB) == 0;
}

bool IsSameDeviceDetail(const DeviceDetail* a, const DeviceDetail* b)
{
    if (DeviceDetailTypeField(a->properties) != DeviceDetailTypeField(b->properties))
        return false;
    if (IsGenericDeviceName(RuxStringCStr(&a->name), nullptr) ||
        IsGenericDeviceName(RuxStringCStr(&b->name), nullptr))
        return RuxStringEqual(&a->id, &b->id);
    return DeviceSelectionDBIsSameDeviceName(0, RuxStringCStr(&a->name), RuxStringCStr(&b->name));
}

bool IsSameDeviceId(const DeviceDetail* detail, const char* text)
{
    return text != nullptr && strcasecmp(RuxStringCStr(&detail->id), text) == 0;
}

uint32_t DeviceSelectionIsDeviceInList(const RuxVector_DeviceDetail* devices,
                                       const DeviceDetail* detail)
{
    if (devices == nullptr || detail == nullptr)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, DeviceSelectionLogCategory(), "Invalid function paramters");
        return DEVICE_SELECTION_NO_DEVICE;
    }
    const size_t count = RuxVectorSize(devices);
    for (size_t i = 0; i < count && i < DEVICE_SELECTION_NO_DEVICE; ++i)
    {
        if (IsSameDeviceDetail(RuxVectorAtConst(devices, i), detail))
            return static_cast<uint32_t>(i);
    }
    return DEVICE_SELECTION_NO_DEVICE;
}

namespace
{
bool Contains(const RuxVector_DeviceDetail* set, const DeviceDetail* detail)
{
    const size_t count = RuxVectorSize(set);
    for (size_t i = 0; i < count; ++i)
    {
        if (IsSameDeviceDetail(RuxVectorAtConst(set, i), detail))
            return true;
    }
    return false;
}

bool AllIn(const RuxVector_DeviceDetail* part, const RuxVector_DeviceDetail* whole)
{
    const size_t count = RuxVectorSize(part);
    for (size_t i = 0; i < count; ++i)
    {
        if (!Contains(whole, RuxVectorAtConst(part, i)))
            return false;
    }
    return true;
}
}  // namespace

uint32_t CompareDeviceSets(const RuxVector_DeviceDetail* stored,
                           const RuxVector_DeviceDetail* newSet)
{
    if (stored == nullptr || newSet == nullptr)
        return 0;
    const size_t storedCount = RuxVectorSize(stored);
    const size_t newCount = RuxVectorSize(newSet);
    if (newCount <= storedCount)
    {
        if (!AllIn(newSet, stored))
            return 4;
        return newCount == storedCount ? 1 : 2;
    }
    return AllIn(stored, newSet) ? 3 : 4;
}

bool CreateVectorUnionSet(const RuxVector_DeviceDetail* a, const RuxVector_DeviceDetail* b,
                          RuxVector_DeviceDetail* out)
{
    const bool aLonger = RuxVectorSize(a) >= RuxVectorSize(b);
    const RuxVector_DeviceDetail* base = aLonger ? a : b;
    const RuxVector_DeviceDetail* other = aLonger ? b : a;
    if (RuxVectorAssign(out, base) == nullptr)
        return false;
    bool appended = false;
    const size_t count = RuxVectorSize(other);
    for (size_t i = 0; i < count; ++i)
    {
        const DeviceDetail* detail = RuxVectorAtConst(other, i);
        if (Contains(out, detail))
            continue;
        if (!RuxVectorPushBack(out, detail))
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, DeviceSelectionLogCategory(),
                         "Failed to add device details to Unionset");
            continue;
        }
        appended = true;
    }
    return appended;
}
