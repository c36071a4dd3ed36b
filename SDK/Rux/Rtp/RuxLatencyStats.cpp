#include "RuxLatencyStats.h"

#include "RuxAssert.h"
#include "RuxStdCLib.h"

namespace
{
RuxTime* AllocateSamples(RuxAllocator* allocator, size_t capacity)
{
    return static_cast<RuxTime*>(RuxAllocatorAllocate(allocator, capacity * sizeof(RuxTime)));
}

void CopyFields(RuxLatencyStats* stats, const RuxLatencyStats* other, RuxTime* samples)
{
    if (other->size != 0)
        RuxMemCpy(samples, other->samples, other->size * sizeof(RuxTime));
    stats->allocator = other->allocator;
    stats->capacity = other->capacity;
    stats->size = other->size;
    stats->end = other->end;
    stats->samples = samples;
    stats->maximum = other->maximum;
}
}  // namespace

RuxLatencyStats* RuxLatencyStatsConstruct(RuxLatencyStats* stats, size_t capacity,
                                          RuxAllocator* allocator)
{
    if (capacity == 0)
        return nullptr;
    RuxTime* samples = AllocateSamples(allocator, capacity);
    if (!samples)
        return nullptr;
    stats->allocator = allocator;
    stats->capacity = capacity;
    stats->size = 0;
    stats->end = 0;
    stats->samples = samples;
    stats->maximum = 0;
    return stats;
}

RuxLatencyStats* RuxLatencyStatsConstructCopy(RuxLatencyStats* stats, const RuxLatencyStats* other)
{
    RuxTime* samples = AllocateSamples(other->allocator, other->capacity);
    if (!samples)
        return nullptr;
    CopyFields(stats, other, samples);
    return stats;
}

RuxLatencyStats* RuxLatencyStatsAssign(RuxLatencyStats* stats, const RuxLatencyStats* other)
{
    if (stats == other)
        return stats;
    RuxTime* samples = AllocateSamples(other->allocator, other->capacity);
    if (!samples)
        return nullptr;
    RuxAllocatorDeallocate(stats->allocator, stats->samples, stats->capacity * sizeof(RuxTime));
    CopyFields(stats, other, samples);
    return stats;
}

void RuxLatencyStatsDestruct(RuxLatencyStats* stats)
{
    if (stats->samples)
        RuxAllocatorDeallocate(stats->allocator, stats->samples, stats->capacity * sizeof(RuxTime));
    stats->samples = nullptr;
}

bool RuxLatencyStatsPushBack(RuxLatencyStats* stats, RuxTime sample)
{
    RUX_ASSERT(stats->end < stats->capacity);
    RUX_ASSERT(stats->end <= stats->size);
    if (sample > stats->maximum)
        stats->maximum = sample;
    stats->samples[stats->end] = sample;
    if (stats->size < stats->capacity)
        ++stats->size;
    stats->end = (stats->end + 1) % stats->capacity;
    return true;
}

size_t RuxLatencyStatsSize(const RuxLatencyStats* stats)
{
    return stats->size;
}

size_t RuxLatencyStatsCapacity(const RuxLatencyStats* stats)
{
    return stats->capacity;
}

const RuxTime* RuxLatencyStatsAt(const RuxLatencyStats* x, size_t pos)
{
    RUX_ASSERT(pos < x->size);
    return &x->samples[pos];
}

RuxTime RuxLatencyStatsGetAvg(const RuxLatencyStats* stats)
{
    RUX_ASSERT(stats->size <= stats->capacity);
    if (stats->size == 0)
        return 0;
    uint64_t sum = 0;
    for (size_t i = 0; i < stats->size; ++i) sum += static_cast<uint64_t>(stats->samples[i]);
    return static_cast<RuxTime>(sum / stats->size);
}

RuxTime RuxLatencyStatsGetMax(const RuxLatencyStats* stats)
{
    return stats->maximum;
}

bool RuxLatencyStatsClear(RuxLatencyStats* stats)
{
    stats->size = 0;
    stats->end = 0;
    stats->maximum = 0;
    return true;
}
