/*
 * Allocates and frees a timer together with the allocator it came from, so that destruction needs
 * nothing but the record.
 */
#include "RuxCsTimer.h"

RuxCsTimer* RuxCsTimerCreate(RuxTimerCallback callback, void* userData, RuxTimerManager* manager,
                             RuxAllocator* allocator)
{
    if (!callback || !manager || !allocator)
        return nullptr;
    auto* record = static_cast<RuxCsTimer*>(RuxAllocatorAllocate(allocator, sizeof(RuxCsTimer)));
    if (!record)
        return nullptr;
    record->allocator = allocator;
    RuxTimerConstruct(&record->timer, callback, userData, manager);
    return record;
}

void RuxCsTimerDestroy(RuxCsTimer* record)
{
    if (!record)
        return;
    // Comes first because the timer lives inside the memory freed next.
    RuxTimerDestruct(&record->timer);
    RuxAllocatorDeallocate(record->allocator, record, sizeof(RuxCsTimer));
}
