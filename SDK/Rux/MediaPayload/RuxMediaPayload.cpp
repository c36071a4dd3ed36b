#include "RuxMediaPayload.h"

#include <cstring>
#include <utility>

#include "RuxAssert.h"
#include "RuxInitTable.h"
#include "RuxOs.h"
#include "RuxRtp.h"
#include "RuxTransport.h"
#include "RuxUtils.h"

namespace
{
int32_t g_moduleInitCount = 0;

struct Category
{
    const char* name;
    const char* description;
    RuxLogCategory id;
};

// Registration order is part of the module's contract.
Category g_categories[] = {
    {"RuxMediaPayload", "RTP Payload Formatting", -1},
    {"RuxMediaConnection", "Media Connection Management", -1},
    {"RuxDelayDiffTracker", "Delay Difference Calculation", -1},
    {"RuxAba", "Automatic Bandwidth Adjustment Framework", -1},
    {"RuxAbaAlgorithm", "Automatic Bandwidth Adjustment Algorithm", -1},
    {"RuxTfrcLoss", "TCP-Friendly Rate Control Loss Event Rate Calculation", -1},
    {"RuxRedRtp", "RED Rtp logging", -1},
    {"RuxEnergyRanker", "Energy Ranker logging", -1},
    {"RuxFec", "Forward Error Correction", -1},
};

bool UlpFecInitialize(void)
{
    return true;
}

const RuxInitTable kModuleTable[] = {
    {RuxUtilsInitialize, RuxUtilsUninitialize},
    {RuxOsInitialize, RuxOsUninitialize},
    {RuxTransportInitialize, RuxTransportUninitialize},
    {RuxRtpInitialize, RuxRtpUninitialize},
    {RuxMediaPayloadInitialize, RuxMediaPayloadUninitialize},
    {UlpFecInitialize, nullptr},
};

typedef RuxPair_RuxUint__RuxMediaDescription Entry;
}  // namespace

size_t RuxMediaFormatKeyHash(const RuxUint* key)
{
    const uint32_t k = *key;
    return 4 * (k >> 24) + 3 * ((k >> 16) & 0xFF) + 2 * ((k >> 8) & 0xFF) + (k & 0xFF);
}

// ---- RuxMediaDescription ----

RuxMediaDescription* RuxMediaDescriptionConstruct(RuxMediaDescription* d, uint32_t key,
                                                  size_t capacity, RuxAllocator* allocator)
{
    d->formatKey = key;
    if (!RuxDataBufferConstruct(&d->data, capacity, allocator))
        return nullptr;
    RuxDataBufferSetLength(&d->data, capacity);
    return d;
}

RuxMediaDescription* RuxMediaDescriptionConstructFromCStr(RuxMediaDescription* d, const char* text,
                                                          size_t capacity, RuxAllocator* allocator)
{
    // A shorter text gives zero bytes above its last character.
    char key[5] = {0, 0, 0, 0, 0};
    for (size_t i = 0; i < 4 && text[i]; ++i) key[i] = text[i];
    return RuxMediaDescriptionConstruct(d, RuxMediaFormatKey(key), capacity, allocator);
}

RuxMediaDescription* RuxMediaDescriptionConstructFromBytes(RuxMediaDescription* d, uint32_t key,
                                                           const void* bytes, size_t count,
                                                           RuxAllocator* allocator)
{
    if (!RuxMediaDescriptionConstruct(d, key, count, allocator))
        return nullptr;
    if (count)
        std::memcpy(RuxDataBufferGetData(&d->data), bytes, count);
    return d;
}

RuxMediaDescription* RuxMediaDescriptionConstructFromDataBuffer(RuxMediaDescription* d,
                                                                uint32_t key,
                                                                const RuxDataBuffer* buffer)
{
    d->formatKey = key;
    return RuxDataBufferConstructCopy(&d->data, buffer) ? d : nullptr;
}

RuxMediaDescription* RuxMediaDescriptionConstructCopy(RuxMediaDescription* d,
                                                      const RuxMediaDescription* other)
{
    return RuxMediaDescriptionConstructFromDataBuffer(d, other->formatKey, &other->data);
}

RuxMediaDescription* RuxMediaDescriptionAssign(RuxMediaDescription* d,
                                               const RuxMediaDescription* other)
{
    if (!RuxDataBufferAssign(&d->data, &other->data))
        return nullptr;
    d->formatKey = other->formatKey;
    return d;
}

void RuxMediaDescriptionDestruct(RuxMediaDescription* d)
{
    RuxDataBufferDestruct(&d->data);
}

bool RuxMediaDescriptionSwap(RuxMediaDescription* a, RuxMediaDescription* b)
{
    std::swap(a->formatKey, b->formatKey);
    RuxDataBufferSwap(&a->data, &b->data);
    return true;
}

bool RuxMediaDescriptionEqual(const RuxMediaDescription* a, const RuxMediaDescription* b)
{
    return a->formatKey == b->formatKey && RuxDataBufferEqual(&a->data, &b->data);
}

bool RuxMediaDescriptionLess(const RuxMediaDescription* a, const RuxMediaDescription* b)
{
    if (a->formatKey != b->formatKey)
        return a->formatKey < b->formatKey;
    return RuxDataBufferLess(&a->data, &b->data);
}

// ---- RuxMediaPayload ----

namespace
{
// A received packet's payload carries a handful of descriptions (the packet itself and the values
// of its extension headers): buckets for them from the start spare a rehash per packet.
constexpr size_t kPayloadBuckets = 7;
}  // namespace

RuxMediaPayload* RuxMediaPayloadConstruct(RuxMediaPayload* p, RuxAllocator* allocator)
{
    p->allocator = allocator;
    if (!RuxUnordered_RuxUint__RuxMediaDescriptionConstruct(&p->map, RuxMediaFormatKeyHash,
                                                            kPayloadBuckets, allocator, allocator))
        return nullptr;
    return p;
}

RuxMediaPayload* RuxMediaPayloadConstructCopy(RuxMediaPayload* p, const RuxMediaPayload* other)
{
    p->allocator = other->allocator;
    if (!RuxUnordered_RuxUint__RuxMediaDescriptionConstructCopy(&p->map, &other->map))
        return nullptr;
    return p;
}

RuxMediaPayload* RuxMediaPayloadAssign(RuxMediaPayload* p, const RuxMediaPayload* other)
{
    return RuxUnordered_RuxUint__RuxMediaDescriptionAssign(&p->map, &other->map) ? p : nullptr;
}

void RuxMediaPayloadDestruct(RuxMediaPayload* p)
{
    RuxUnordered_RuxUint__RuxMediaDescriptionDestruct(&p->map);
}

// Cannot fail for payloads of one allocator; payloads of two allocators are left unchanged.
bool RuxMediaPayloadSwap(RuxMediaPayload* a, RuxMediaPayload* b)
{
    if (!RuxUnordered_RuxUint__RuxMediaDescriptionSwap(&a->map, &b->map))
        return false;
    std::swap(a->allocator, b->allocator);
    return true;
}

bool RuxMediaPayloadEqual(const RuxMediaPayload*, const RuxMediaPayload*)
{
    RUX_ASSERT(RUX_FALSE);
    return false;
}

bool RuxMediaPayloadLess(const RuxMediaPayload*, const RuxMediaPayload*)
{
    RUX_ASSERT(RUX_FALSE);
    return false;
}

RuxMediaDescription* RuxMediaPayloadGetDescription(RuxMediaPayload* p, uint32_t key)
{
    if (!p)
        return nullptr;
    auto it = RuxUnordered_RuxUint__RuxMediaDescriptionFind(&p->map, &key);
    if (RuxUnorderedMapIteratorEqual(it, RuxUnordered_RuxUint__RuxMediaDescriptionEnd(&p->map)))
        return nullptr;
    return &RuxUnorderedMapIteratorContentOf(it)->second;
}

bool RuxMediaPayloadInsertDescription(RuxMediaPayload* p, uint32_t key,
                                      const RuxMediaDescription* description)
{
    // The map copies the pair; this one only borrows the caller's description.
    Entry entry;
    entry.first = key;
    std::memcpy(static_cast<void*>(&entry.second), description, sizeof entry.second);
    auto result = RuxUnordered_RuxUint__RuxMediaDescriptionInsert(&p->map, &entry);
    return result.inserted && result.position.link != nullptr;
}

bool RuxMediaPayloadRemoveDescription(RuxMediaPayload* p, uint32_t key)
{
    return RuxUnordered_RuxUint__RuxMediaDescriptionEraseKey(&p->map, &key) != 0;
}

void RuxMediaPayloadClear(RuxMediaPayload* p)
{
    RuxUnordered_RuxUint__RuxMediaDescriptionClear(&p->map);
}

// ---- Module ----

bool RuxMediaPayloadModuleInitialize(void)
{
    return RuxInitTableInitializeEx(kModuleTable, &g_moduleInitCount);
}

void RuxMediaPayloadModuleUninitialize(void)
{
    RuxInitTableUninitializeEx(kModuleTable, &g_moduleInitCount);
}

bool RuxMediaPayloadInitialize(void)
{
    for (Category& c : g_categories)
    {
        c.id = RuxLogRegisterCategory(c.name, c.description);
        if (c.id == -1)
            return false;
    }
    return true;
}

void RuxMediaPayloadUninitialize(void) {}

RuxLogCategory RuxMediaPayloadGetLogCategory(void)
{
    return g_categories[0].id;
}
RuxLogCategory RuxMediaConnectionGetLogCategory(void)
{
    return g_categories[1].id;
}
RuxLogCategory RuxDelayDiffTrackerGetLogCategory(void)
{
    return g_categories[2].id;
}
RuxLogCategory RuxAbaGetLogCategory(void)
{
    return g_categories[3].id;
}
RuxLogCategory RuxAbaAlgorithmGetLogCategory(void)
{
    return g_categories[4].id;
}
RuxLogCategory RuxTfrcLossGetLogCategory(void)
{
    return g_categories[5].id;
}
RuxLogCategory RuxRedRtpGetLogCategory(void)
{
    return g_categories[6].id;
}
RuxLogCategory RuxEnergyRankerGetLogCategory(void)
{
    return g_categories[7].id;
}
RuxLogCategory RuxFecGetLogCategory(void)
{
    return g_categories[8].id;
}
