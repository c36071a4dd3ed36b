/*
 * Turns plain name, id and property triples into the device vectors the selection code takes, and
 * reads the names back for comparison. Set runs each description through MakeDetail and owns the
 * resulting vector, while Names lists what a vector holds.
 */
#pragma once
// Test support of the device selection tests: devices and sets built from short descriptions.

#include <string>
#include <vector>

#include "DeviceDetail.h"

namespace devsel
{
struct Device
{
    std::string name;
    std::string id;
    uint32_t properties;
};

// A constructed detail; the caller destructs it.
inline DeviceDetail MakeDetail(const Device& d, RuxAllocator* allocator)
{
    DeviceDetail detail;
    DeviceDetailConstructDefault(&detail, allocator);
    RuxStringAssignCStr(&detail.name, d.name.c_str());
    RuxStringAssignCStr(&detail.id, d.id.c_str());
    detail.properties = d.properties;
    return detail;
}

// A device vector that destructs itself.
class Set
{
public:
    explicit Set(const std::vector<Device>& devices,
                 RuxAllocator* allocator = RuxAllocatorGetDefault())
    {
        RuxVectorConstructDefault(&vector_, allocator);
        for (const Device& d : devices)
        {
            DeviceDetail detail = MakeDetail(d, allocator);
            RuxVectorPushBack(&vector_, &detail);
            // The detail is destructed straight after the push, so the vector has to hold its own
            // copy of the strings.
            DeviceDetailDestruct(&detail);
        }
    }
    ~Set() { RuxVectorDestruct(&vector_); }
    // A copied Set would destruct the same vector storage a second time.
    Set(const Set&) = delete;
    Set& operator=(const Set&) = delete;
    const RuxVector_DeviceDetail* get() const { return &vector_; }
    RuxVector_DeviceDetail* get() { return &vector_; }

private:
    RuxVector_DeviceDetail vector_;
};

// Keeps the vector's order and any duplicates; an empty vector gives an empty result.
inline std::vector<std::string> Names(const RuxVector_DeviceDetail* devices)
{
    std::vector<std::string> names;
    for (size_t i = 0; i < RuxVectorSize(devices); ++i)
        names.push_back(RuxStringCStr(&RuxVectorAtConst(devices, i)->name));
    return names;
}
}  // namespace devsel
