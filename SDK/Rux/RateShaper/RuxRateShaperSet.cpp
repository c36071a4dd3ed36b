/*
 * Holds a session's shapers in a fixed array and forwards each slot-addressed call to the
 * RuxRateShaper behind the slot index. Lookups go through Shaper and Tracker, which turn an
 * unbuilt slot into null and, for trackers, an out-of-range index into the shared total, so the
 * public functions need no range checks of their own. Construction builds the slots in index order
 * and undoes them on failure. One flag, trackersStopped, switches off tracker lookup once the set
 * is paused or stopped as a whole.
 */
#include "RuxRateShaperSet.h"

namespace
{
constexpr RuxTime kTrackerWindow = 1000000000;
// Slots from this index up keep their place in the array but get no shaper and no trackers, and
// their configs entries are ignored.
constexpr uint32_t kBuildableSlots = 3;

// Does nothing while the constructed flag is clear, so it can run over the whole array, unbuilt
// slots included.
void SlotDestruct(RuxRateShaperSetSlot* slot)
{
    if (!slot->constructed)
        return;
    for (RuxRateTracker& t : slot->trackers) RuxRateTrackerDestruct(&t);
    RuxRateShaperDestruct(&slot->shaper);
    slot->constructed = false;
}

// Returns false only when the shaper itself cannot be built. Index 3 or 4 returns true with
// constructed still false, so the caller's loop goes on and later calls treat the slot as absent.
bool SlotConstruct(RuxRateShaperSet* set, uint32_t index, const RuxRateShaperConfig* config,
                   RuxAllocator* allocator, RuxTimerManager* timerManager, void* userData,
                   RuxRateShaperSendCallback sendCallback, RuxRateShaperDropCallback dropCallback)
{
    RuxRateShaperSetSlot* slot = &set->slots[index];
    // Cleared first so that each early return below leaves the slot marked unbuilt; it is set only
    // once the shaper and its trackers exist.
    slot->constructed = false;
    slot->slotIndex = index;
    if (index >= kBuildableSlots)
        return true;
    if (!RuxRateShaperConstruct(&slot->shaper, config, timerManager, userData, sendCallback,
                                dropCallback, allocator))
        return false;
    // The slot index doubles as the shaper's kind, so even with an empty name slot 2 answers
    // "[Data ]".
    RuxRateShaperSetName(&slot->shaper, "", index);
    for (RuxRateTracker& t : slot->trackers) RuxRateTrackerConstruct(&t, kTrackerWindow, allocator);
    slot->constructed = true;
    return true;
}

RuxRateShaperSetSlot* Built(RuxRateShaperSet* set, uint32_t slot)
{
    if (slot >= RUX_RATE_SHAPER_SET_SLOTS || !set->slots[slot].constructed)
        return nullptr;
    return &set->slots[slot];
}

RuxRateShaper* Shaper(RuxRateShaperSet* set, uint32_t slot)
{
    RuxRateShaperSetSlot* s = Built(set, slot);
    return s ? &s->shaper : nullptr;
}

// Checks in this order: null once the set is stopped, the total for an index out of range, then
// the slot's own tracker or null if unbuilt. Slot 3 with category 9 therefore reaches the total,
// while slot 3 with category 0 reaches nothing.
RuxRateTracker* Tracker(RuxRateShaperSet* set, uint32_t slot, uint32_t category)
{
    // Relaxed order is enough for a lone flag that publishes no other data. A call that read it
    // just before a stop may still finish its update.
    if (set->trackersStopped.load(std::memory_order_relaxed))
        return nullptr;
    if (slot >= RUX_RATE_SHAPER_SET_SLOTS || category >= RUX_RATE_SHAPER_SET_TRACKERS)
        return &set->totalTracker;
    RuxRateShaperSetSlot* s = Built(set, slot);
    return s ? &s->trackers[category] : nullptr;
}
}  // namespace

RuxRateShaperSet* RuxRateShaperSetConstruct(
    RuxRateShaperSet* set, RuxAllocator* allocator, RuxTimerManager* timerManager, void* userData,
    RuxRateShaperSendCallback sendCallback, RuxRateShaperDropCallback dropCallback,
    const RuxRateShaperConfig configs[RUX_RATE_SHAPER_SET_SLOTS])
{
    RuxRateTrackerConstruct(&set->totalTracker, kTrackerWindow, allocator);
    // Gives every slot a defined flag before the first one is tried, including those the loop does
    // not reach after a failure.
    for (RuxRateShaperSetSlot& slot : set->slots) slot.constructed = false;
    for (uint32_t i = 0; i < RUX_RATE_SHAPER_SET_SLOTS; ++i)
    {
        if (!SlotConstruct(set, i, &configs[i], allocator, timerManager, userData, sendCallback,
                           dropCallback))
        {
            // Slot i failed and is still marked unbuilt, so only the slots below it are taken
            // down, in reverse: a failure at 2 destructs 1, then 0. The total tracker was built
            // before the loop and has to go here too.
            RuxRateTrackerDestruct(&set->totalTracker);
            while (i > 0) SlotDestruct(&set->slots[--i]);
            return nullptr;
        }
    }
    set->ownerValue = 0;
    set->trackersStopped.store(false, std::memory_order_relaxed);
    return set;
}

void RuxRateShaperSetDestruct(RuxRateShaperSet* set)
{
    RuxRateTrackerDestruct(&set->totalTracker);
    for (RuxRateShaperSetSlot& slot : set->slots) SlotDestruct(&slot);
}

void RuxRateShaperSetPause(RuxRateShaperSet* set, uint32_t slot)
{
    // A single slot leaves the trackers running, even its own; only the value 5 also sets the
    // stopped flag. Slot 6 finds no shaper and does nothing.
    if (slot != RUX_RATE_SHAPER_SET_ALL)
    {
        if (RuxRateShaper* s = Shaper(set, slot))
            RuxRateShaperPause(s);
        return;
    }
    for (uint32_t i = 0; i < RUX_RATE_SHAPER_SET_SLOTS; ++i)
        if (RuxRateShaper* s = Shaper(set, i))
            RuxRateShaperPause(s);
    set->trackersStopped.store(true, std::memory_order_relaxed);
}

void RuxRateShaperSetStop(RuxRateShaperSet* set, uint32_t slot)
{
    if (slot != RUX_RATE_SHAPER_SET_ALL)
    {
        if (RuxRateShaper* s = Shaper(set, slot))
            RuxRateShaperStop(s);
        return;
    }
    // Set before the shapers stop, since stopping hands queued packets to the drop callback:
    // tracker updates made from there are already ignored.
    set->trackersStopped.store(true, std::memory_order_relaxed);
    for (uint32_t i = 0; i < RUX_RATE_SHAPER_SET_SLOTS; ++i)
        if (RuxRateShaper* s = Shaper(set, i))
            RuxRateShaperStop(s);
}

// Also makes a stopped shaper accept feeds again, but leaves trackersStopped as it is. The value 5
// does not mean all slots here and is ignored.
void RuxRateShaperSetResetStats(RuxRateShaperSet* set, uint32_t slot)
{
    if (RuxRateShaper* s = Shaper(set, slot))
        RuxRateShaperResetStats(s);
}

uint32_t RuxRateShaperSetGetAvailableBandwidth(RuxRateShaperSet* set, uint32_t slot)
{
    RuxRateShaper* s = Shaper(set, slot);
    return s ? RuxRateShaperGetAvailableBandwidth(s) : 0;
}

void RuxRateShaperSetSetAvailableBandwidth(RuxRateShaperSet* set, uint32_t slot,
                                           uint32_t bitsPerSecond)
{
    if (RuxRateShaper* s = Shaper(set, slot))
        RuxRateShaperSetAvailableBandwidth(s, bitsPerSecond);
}

bool RuxRateShaperSetFeed(RuxRateShaperSet* set, uint32_t slot, void* packet, uint64_t nBytes,
                          uint32_t rtpTs, uint16_t seqNum, uint32_t queueIndex,
                          uint8_t dropCategory, uint32_t srcId)
{
    // For an unbuilt slot neither callback runs; the false result is all the caller gets, and the
    // packet remains its own.
    RuxRateShaper* s = Shaper(set, slot);
    return s &&
           RuxRateShaperFeed(s, packet, nBytes, rtpTs, seqNum, queueIndex, dropCategory, srcId);
}

RuxRateShaper* RuxRateShaperSetGetSlot(RuxRateShaperSet* set, uint32_t slot)
{
    return Shaper(set, slot);
}

void RuxRateShaperSetSetName(RuxRateShaperSet* set, const char* name, uint32_t slot)
{
    if (RuxRateShaper* s = Shaper(set, slot))
        RuxRateShaperSetName(s, name, slot);
}

const char* RuxRateShaperSetGetName(RuxRateShaperSet* set, uint32_t slot)
{
    RuxRateShaper* s = Shaper(set, slot);
    return s ? RuxRateShaperGetName(s) : nullptr;
}

bool RuxRateShaperSetIsNamed(RuxRateShaperSet* set, uint32_t slot)
{
    RuxRateShaper* s = Shaper(set, slot);
    return s && RuxRateShaperIsNamed(s);
}

uint32_t RuxRateShaperSetGetQueueFill(RuxRateShaperSet* set, uint32_t slot, uint32_t queueIndex,
                                      uint32_t* perMille, uint32_t* packets, uint64_t* bytes)
{
    // On an unbuilt slot the out parameters are left unwritten, so the caller should initialise
    // them.
    RuxRateShaper* s = Shaper(set, slot);
    return s ? RuxRateShaperGetQueueFill(s, queueIndex, perMille, packets, bytes) : 0;
}

uint32_t RuxRateShaperSetGetQueueDelay(RuxRateShaperSet* set, uint32_t slot, uint32_t queueIndex,
                                       uint32_t which, uint32_t kind, RuxTime time)
{
    RuxRateShaper* s = Shaper(set, slot);
    return s ? RuxRateShaperGetQueueDelay(s, queueIndex, which, kind, time) : 0;
}

void RuxRateShaperSetGetQueueStats(RuxRateShaperSet* set, uint32_t slot, uint32_t queueIndex,
                                   uint32_t which, uint32_t kind, uint32_t* delay,
                                   uint32_t* packets, uint32_t* droppedCount, int32_t* dropLevel)
{
    if (RuxRateShaper* s = Shaper(set, slot))
        RuxRateShaperGetQueueStats(s, queueIndex, which, kind, delay, packets, droppedCount,
                                   dropLevel);
}

uint32_t RuxRateShaperSetRemoveSource(RuxRateShaperSet* set, uint32_t slot, uint32_t srcId,
                                      uint32_t protectedRtpTs, uint16_t protectedSeqNum)
{
    // 0 means either an unbuilt slot or that no packet matched.
    RuxRateShaper* s = Shaper(set, slot);
    return s ? RuxRateShaperRemoveSource(s, RUX_RATE_SHAPER_QUEUE_ALL, srcId, protectedRtpTs,
                                         protectedSeqNum, 0)
             : 0;
}

void RuxRateShaperSetRegisterThreshold(RuxRateShaperSet* set, uint32_t slot, uint32_t type,
                                       uint64_t value, RuxRateShaperThresholdCallback callback,
                                       void* userData)
{
    if (RuxRateShaper* s = Shaper(set, slot))
        RuxRateShaperRegisterThreshold(s, type, value, callback, userData);
}

void RuxRateShaperSetResetThreshold(RuxRateShaperSet* set, uint32_t slot, uint32_t type)
{
    if (RuxRateShaper* s = Shaper(set, slot))
        RuxRateShaperResetThreshold(s, type);
}

void RuxRateShaperSetTrackerUpdate(RuxRateShaperSet* set, uint32_t slot, uint32_t category,
                                   uint64_t amount, RuxTime time)
{
    if (RuxRateTracker* t = Tracker(set, slot, category))
        RuxRateTrackerUpdateWithTime(t, amount, time);
}

uint64_t RuxRateShaperSetTrackerGetRate(RuxRateShaperSet* set, uint32_t slot, uint32_t category,
                                        RuxTime time)
{
    RuxRateTracker* t = Tracker(set, slot, category);
    return t ? RuxRateTrackerGetRateWithTime(t, time) : 0;
}

uint64_t RuxRateShaperSetTrackerGetMax(RuxRateShaperSet* set, uint32_t slot, uint32_t category,
                                       RuxTime time)
{
    RuxRateTracker* t = Tracker(set, slot, category);
    return t ? RuxRateTrackerGetMax(t, time) : 0;
}

// The stopped flag is checked during this lookup only, not on later use of the returned pointer,
// which points into the set and ends with it.
RuxRateTracker* RuxRateShaperSetGetTracker(RuxRateShaperSet* set, uint32_t slot, uint32_t category)
{
    return Tracker(set, slot, category);
}

uint64_t RuxRateShaperSetGetOwnerValue(RuxRateShaperSet* set)
{
    return set->ownerValue;
}

void RuxRateShaperSetSetOwnerValue(RuxRateShaperSet* set, uint64_t value)
{
    set->ownerValue = value;
}
