/*
 * Paces packets onto a link of a given bandwidth. A feed puts packets into priority rings; a timer
 * run takes them out as fast as the bandwidth permits and hands them to the send callback or, when
 * they are erased, over the drop level or too late, to the drop callback. Rings are guarded by one
 * mutex per queue, while counters, delays and levels are relaxed atomics read without a lock.
 * Packet callbacks run with no queue mutex held and may destruct the shaper, so a timer run checks
 * a flag on its own stack after them. Module initialisation must come before the first shaper, as
 * it makes the log categories and module mutexes.
 */
#include "RuxRateShaper.h"

#include <atomic>
#include <cstdarg>

#include "RuxInitTable.h"
#include "RuxMediaTools.h"
#include "RuxOs.h"
#include "RuxRandomBytes.h"
#include "RuxStdCLib.h"
#include "RuxString.h"
#include "RuxUtils.h"

namespace
{
// The bandwidth plan rescales the thresholds on its own thread while packets are fed and
// released: each is read and written whole.
uint64_t DropThreshold(RuxRateShaper* s, uint32_t category)
{
    // Relaxed order is enough: a threshold stands on its own, and a reader may see some categories
    // rescaled and others not yet.
    return std::atomic_ref<uint64_t>(s->config.dropThreshold[category])
        .load(std::memory_order_relaxed);
}

// RuxTime counts nanoseconds; the constants below are built from these units.
constexpr RuxTime kMs = 1000000;
constexpr RuxTime kUs = 1000;
constexpr uint64_t kNsPerSecond = 1000000000;
// How long a condition on the drop level must last before it takes effect, so that a short spike
// does not move the level.
constexpr RuxTime kLevelStep = 250 * kMs;
// The sleep used while waiting for a bandwidth change, while the bandwidth is zero, and after a
// run that used up its time.
constexpr RuxTime kWatchStep = 10 * kMs;
// A wait longer than this is cut into watch steps instead of being slept through.
constexpr RuxTime kWatchEntry = 100 * kMs;
// Taken off the computed due time before the timer is set.
constexpr RuxTime kScheduleAdvance = 50 * kUs;
constexpr RuxTime kRunBudget = 250 * kMs;
constexpr RuxTime kSlowSend = 20 * kMs;
// A category without a feed for longer than this stops counting as active.
constexpr RuxTime kCategoryIdle = 1000 * kMs;
constexpr uint32_t kCongestionDelayMs = 500;
// Stands for a delay without end: bytes are queued and the bandwidth is zero.
constexpr uint32_t kNoDelay = 0xFFFFFFFF;
// In bits per second; holds until the first call that sets a bandwidth.
constexpr uint32_t kInitialBandwidth = 100000000;
// One above the highest category, 7, so at this level no packet is dropped by its category alone.
constexpr int32_t kTopLevel = 8;
constexpr uint32_t kNorm = RUX_RATE_SHAPER_QUEUE_NORM;

// Index into both kCategoryNames and g_categories, so a new entry needs its name pair at the same
// position.
enum Category
{
    kGeneral,
    kSend,
    kDrop,
    kClean,
    kFeed,
    kTimer,
    kWatch,
    kSeqNum,
    kThresh,
    kDelayStats,
    kCategoryCount
};
const char* const kCategoryNames[kCategoryCount][2] = {
    {"RuxRateShaper", "Tx bit rate shaper"},
    {"RuxRateShaperSend", "Packets sent by bit rate shaper"},
    {"RuxRateShaperDrop", "Packets dropped by bit rate shaper"},
    {"RuxRateShaperClean", "Packets cleaned from rate shaper queue"},
    {"RuxRateShaperFeed", "Packets fed to the rate shaper"},
    {"RuxRateShaperTimer", "Rate Shaper timer"},
    {"RuxRateShaperWatch", "Rate Shaper watch for bandwidth change"},
    {"RuxRateShaperSeqNum", "Sequence number tracking"},
    {"RuxRateShaperThresh", "Thresholds registered by user"},
    {"RuxRateShaperDelayStats", "Delay statistics"},
};
// Filled by ModuleInitialize; logging through Cat relies on that having run.
RuxLogCategory g_categories[kCategoryCount];

// Module-wide settings, read by every shaper's timer and feed threads.
RuxPlainMutex g_nameFilterMutex;
// Guarded by g_nameFilterMutex. Empty or "*" lets every shaper's lines through.
char g_nameFilter[64];
std::atomic<uint32_t> g_kindFilter{RUX_RATE_SHAPER_KIND_ANY};
// Held in 64 bits so that -1 for no filter stays distinct from all 32-bit source numbers.
std::atomic<int64_t> g_sourceFilter{-1};
std::atomic<uint32_t> g_queueFilter{RUX_RATE_SHAPER_QUEUE_ALL};
std::atomic<uint32_t> g_statsIntervalMs{500};
std::atomic<uint32_t> g_minTimerSleepMs{5};
std::atomic<uint32_t> g_timerDelayWarningMs{1000};
// The jitter range in milliseconds. An upper bound of 0 switches the jitter off.
std::atomic<uint32_t> g_jitterLowerMs{0};
std::atomic<uint32_t> g_jitterUpperMs{0};

RuxMutex g_delayStatsMutex;
// One set for the whole module: the samples of all shapers are mixed in it.
RuxRateShaperDelayStats g_delayStats;
std::atomic<bool> g_delayStatsEnabled{false};
std::atomic<uint32_t> g_delayStatsIntervalS{10};
RuxTime g_delayStatsNextPrint;  // under g_delayStatsMutex

int32_t g_initCount = 0;

RuxLogCategory Cat(Category c)
{
    return g_categories[c];
}

// The format arguments are evaluated only when the category is enabled at that level, so a
// disabled line costs one check.
#define SHAPER_LOG(shaper, level, category, ...)                            \
    (RuxLogIsEnabled((level), Cat(category))                                \
         ? RuxRateShaperLog_((shaper), (level), Cat(category), __VA_ARGS__) \
         : (void)0)

// Wildcards exist on both sides: the filter may accept any source or queue, and a caller without a
// single source or queue passes 0xFFFFFFFF or RUX_RATE_SHAPER_QUEUE_ALL to pass that half of the
// test.
bool PacketFilterAccepts(uint32_t srcId, uint32_t queue)
{
    const int64_t source = g_sourceFilter.load(std::memory_order_relaxed);
    const uint32_t queueFilter = g_queueFilter.load(std::memory_order_relaxed);
    const bool sourceOk = source == -1 || srcId == 0xFFFFFFFFu || source == srcId;
    const bool queueOk = queueFilter == RUX_RATE_SHAPER_QUEUE_ALL ||
                         queue == RUX_RATE_SHAPER_QUEUE_ALL || queueFilter == queue;
    return sourceOk && queueOk;
}

#define PACKET_LOG(shaper, srcId, queue, level, category, ...)                                \
    (PacketFilterAccepts((srcId), (queue)) ? SHAPER_LOG(shaper, level, category, __VA_ARGS__) \
                                           : (void)0)

RuxTime Now()
{
    return RuxTimeGetCurrentMonotonicTime();
}

// Truncates: 1,999,999 ns is 1 ms. Zero and below give 0.
uint32_t Ms(RuxTime d)
{
    return d > 0 ? static_cast<uint32_t>(d / kMs) : 0;
}

// A difference involving a zero time is 0; differences are clamped at 0.
RuxTime Since(RuxTime now, RuxTime then)
{
    if (now == 0 || then == 0 || now <= then)
        return 0;
    return now - then;
}

// Together with Nanos splits a time for the "%lld.%09ld" format: 1,500,000,000 ns prints as
// 1.500000000.
long long Seconds(RuxTime t)
{
    return static_cast<long long>(t / kNsPerSecond);
}
long Nanos(RuxTime t)
{
    return static_cast<long>(t % kNsPerSecond);
}

uint32_t Kbps(uint64_t bits)
{
    return static_cast<uint32_t>(bits / 1000);
}

// ---- Packet buffer ----

bool BufferConstruct(RuxRateShaperPacketBuffer* b, uint64_t capacity, RuxAllocator* allocator)
{
    // One slot more than the capacity stays free, because read == write must mean empty. With
    // capacity 3 there are 4 slots.
    b->slotCount = capacity + 1;
    b->read = b->write = 0;
    b->allocator = allocator;
    b->len.store(0, std::memory_order_relaxed);
    b->count.store(0, std::memory_order_relaxed);
    b->slots = static_cast<RuxRateShaperPacket*>(
        RuxAllocatorAllocate(allocator, sizeof(RuxRateShaperPacket) * b->slotCount));
    if (!b->slots)
        return false;
    RuxMemSet(b->slots, 0, sizeof(RuxRateShaperPacket) * b->slotCount);
    if (RuxMutexConstruct(&b->mutex))
        return true;
    // The slots go back here, so a false return leaves nothing for BufferDestruct to undo.
    RuxAllocatorDeallocate(allocator, b->slots, sizeof(RuxRateShaperPacket) * b->slotCount);
    return false;
}

// Frees the ring but not the packets its entries point to; callers flush first when packets may be
// left. The size must match the one used to allocate.
void BufferDestruct(RuxRateShaperPacketBuffer* b)
{
    RuxMutexDestruct(&b->mutex);
    RuxAllocatorDeallocate(b->allocator, b->slots, sizeof(RuxRateShaperPacket) * b->slotCount);
    b->slots = nullptr;
}

// Readable without the mutex; the value may be out of date by the time it is used.
uint64_t BufferCount(const RuxRateShaperPacketBuffer* b)
{
    return b->count.load(std::memory_order_relaxed);
}

// With 4 slots, read 0 and write 3, (3 + 1) % 4 equals read: full with three entries. The caller
// holds the mutex, as it does for push, pop and peek.
bool BufferFull(const RuxRateShaperPacketBuffer* b)
{
    return (b->write + 1) % b->slotCount == b->read;
}

// Answers the slot written, which stays in place until it is popped, or null with nothing changed
// when the ring is full.
RuxRateShaperPacket* BufferPush(RuxRateShaperPacketBuffer* b, const RuxRateShaperPacket& p)
{
    if (BufferFull(b))
        return nullptr;
    RuxRateShaperPacket* slot = &b->slots[b->write];
    *slot = p;
    b->write = (b->write + 1) % b->slotCount;
    b->len.fetch_add(p.nBytes, std::memory_order_relaxed);
    b->count.fetch_add(1, std::memory_order_relaxed);
    return slot;
}

// Copies the entry out, so the caller can release the mutex and go on using it after the slot is
// reused.
bool BufferPop(RuxRateShaperPacketBuffer* b, RuxRateShaperPacket* out)
{
    if (b->read == b->write)
        return false;
    *out = b->slots[b->read];
    b->read = (b->read + 1) % b->slotCount;
    // An erased entry has nBytes 0 and its bytes were taken off when it was erased, so the sum
    // cannot go below zero here.
    RUX_ASSERT(b->len.load(std::memory_order_relaxed) >= out->nBytes);
    b->len.fetch_sub(out->nBytes, std::memory_order_relaxed);
    b->count.fetch_sub(1, std::memory_order_relaxed);
    return true;
}

// The pointer is good only while the mutex is held: once popped, the slot may be overwritten.
RuxRateShaperPacket* BufferPeek(RuxRateShaperPacketBuffer* b)
{
    return b->read == b->write ? nullptr : &b->slots[b->read];
}

// ---- Queues ----

void QueueDestruct(RuxRateShaper* s, uint32_t index);

// The statistics trackers are built here, not at their first sample: feeding and releasing
// allocate nothing.
bool QueueConstruct(RuxRateShaper* s, uint32_t index)
{
    RuxRateShaperQueue* q = &s->queues[index];
    q->capacity = s->config.queueCapacity;
    q->frames.store(0, std::memory_order_relaxed);
    q->queueIndex = index;
    q->oldest = q->newest = nullptr;
    q->oldestTime.store(0, std::memory_order_relaxed);
    q->flushRequested.store(false, std::memory_order_relaxed);
    q->peakADelay.store(0, std::memory_order_relaxed);
    q->peakPDelay.store(0, std::memory_order_relaxed);
    // On failure constructed is still false, so a later QueueDestruct passes this queue by.
    if (!BufferConstruct(&q->buffer, q->capacity, s->allocator))
        return false;
    // Set before the trackers are built, because undoing a failed tracker goes through
    // QueueDestruct, which does nothing without it.
    q->constructed = true;
    if (!s->config.queueStatsEnabled)
        return true;
    RuxRateTracker* trackers[] = {&q->pDelayTracker, &q->aDelayTracker, &q->framesTracker,
                                  &q->packetsTracker};
    bool prepared = true;
    // After a failed preparation the remaining trackers are still constructed, though no longer
    // prepared: QueueDestruct destructs all four.
    for (RuxRateTracker* t : trackers)
    {
        RuxRateTrackerConstruct(t, kNsPerSecond, s->allocator);
        prepared = prepared && RuxRateTrackerPrepare(t);
    }
    if (prepared)
        return true;
    QueueDestruct(s, index);
    return false;
}

// Does nothing for a queue that was not built or is already gone. It relies on queueStatsEnabled
// being unchanged since construction, as that decides whether the trackers exist.
void QueueDestruct(RuxRateShaper* s, uint32_t index)
{
    RuxRateShaperQueue* q = &s->queues[index];
    if (!q->constructed)
        return;
    if (s->config.queueStatsEnabled)
    {
        RuxRateTrackerDestruct(&q->pDelayTracker);
        RuxRateTrackerDestruct(&q->aDelayTracker);
        RuxRateTrackerDestruct(&q->framesTracker);
        RuxRateTrackerDestruct(&q->packetsTracker);
    }
    BufferDestruct(&q->buffer);
    q->constructed = false;
}

// Counts erased entries too, since they keep their slot until they are released.
uint64_t QueueCount(const RuxRateShaperQueue* q)
{
    return BufferCount(&q->buffer);
}

// Truncates: 161 of 200 slots is 80, which is not yet over the limit of 80 used for thinning.
uint32_t FillPercent(const RuxRateShaperQueue* q)
{
    return q->capacity ? static_cast<uint32_t>(QueueCount(q) * 100 / q->capacity) : 0;
}

// Erased entries also count, which keeps the timer going until they have reached the drop
// callback.
bool AnyPacket(const RuxRateShaper* s)
{
    for (const RuxRateShaperQueue& q : s->queues)
        if (QueueCount(&q) > 0)
            return true;
    return false;
}

// Milliseconds needed to send this queue and all queues above it at the present bandwidth. 25,000
// bytes at 1,000,000 bit/s are 200,000 * 1000 / 1,000,000 = 200 ms. Without bytes the answer is 0
// even at zero bandwidth; erased entries add nothing.
uint32_t PDelay(const RuxRateShaper* s, uint32_t index)
{
    uint64_t bits = 0;
    for (uint32_t i = index; i < RUX_RATE_SHAPER_NUM_QUEUES; ++i)
        bits += 8 * s->queues[i].buffer.len.load(std::memory_order_relaxed);
    if (bits == 0)
        return 0;
    const uint32_t bandwidth = s->availableBandwidth.load(std::memory_order_relaxed);
    if (bandwidth == 0)
        return kNoDelay;
    return static_cast<uint32_t>(bits * 1000 / bandwidth);
}

// Age of the queue's oldest entry in milliseconds. An empty queue has oldestTime 0, which Since
// turns into 0.
uint32_t ADelay(const RuxRateShaper* s, uint32_t index, RuxTime now)
{
    return Ms(Since(now, s->queues[index].oldestTime.load(std::memory_order_relaxed)));
}

// Thresholds look at the NORM queue only. Any type other than bytes and frames is measured as the
// fill percentage.
uint64_t ThresholdMeasure(RuxRateShaper* s, uint32_t type)
{
    const RuxRateShaperQueue* q = &s->queues[kNorm];
    switch (type)
    {
        case RUX_RATE_SHAPER_THRESHOLD_BYTES:
            return q->buffer.len.load(std::memory_order_relaxed);
        case RUX_RATE_SHAPER_THRESHOLD_FRAMES:
            return q->frames.load(std::memory_order_relaxed);
        default:
            return FillPercent(q);
    }
}

// Under the NORM queue's mutex.
void NotifyThreshold(RuxRateShaper* s, RuxRateShaperThreshold* t, bool crossed, bool changeOnly)
{
    SHAPER_LOG(s, RUX_LOG_DEBUG, kThresh,
               "%s Threshold notified: type %u, value %u, crossed %u -> %u, changeOnly %u",
               s->prefix, t->type, static_cast<uint32_t>(t->value), t->crossed, crossed,
               changeOnly);
    // Stored before the call, so the slot already shows the new state while the callback runs.
    t->crossed = crossed;
    // Runs with the NORM queue's mutex held, the one that feeding and releasing NORM packets also
    // need, so a slow callback holds them up.
    t->callback(t->userData, t->type, crossed);
}

// Reports changes only. With a value of 10 frames, going from 9 to 10 calls back with true, 10 to
// 11 is silent, and falling to 9 calls back with false.
void CheckThresholds(RuxRateShaper* s)
{
    for (RuxRateShaperThreshold& t : s->thresholds)
    {
        if (!t.callback)
            continue;
        const bool crossed = ThresholdMeasure(s, t.type) >= t.value;
        if (crossed != t.crossed)
            NotifyThreshold(s, &t, crossed, true);
    }
}

// Under the queue's mutex.
RuxRateShaperPacket* QueuePush(RuxRateShaper* s, uint32_t index, const RuxRateShaperPacket& p)
{
    RuxRateShaperQueue* q = &s->queues[index];
    // Read before the push, which makes the new packet the newest.
    const uint32_t newestTs = q->newest ? q->newest->rtpTs : 0;
    // Also taken before the push; afterwards the count is at least 1.
    const bool wasEmpty = QueueCount(q) == 0;
    RuxRateShaperPacket* slot = BufferPush(&q->buffer, p);
    if (!slot)
        return nullptr;
    // Packets of a frame share a timestamp and arrive together, so a change marks a new frame:
    // 100, 100, 200 count as two.
    if (p.rtpTs != newestTs)
        q->frames.fetch_add(1, std::memory_order_relaxed);
    q->newest = slot;
    if (wasEmpty)
    {
        q->oldest = slot;
        q->oldestTime.store(p.enqueueTime, std::memory_order_relaxed);
    }
    // Checked last, when bytes, packets and frames already include the new entry.
    if (index == kNorm)
        CheckThresholds(s);
    return slot;
}

// Under the queue's mutex.
bool QueuePop(RuxRateShaper* s, uint32_t index, RuxRateShaperPacket* out)
{
    RuxRateShaperQueue* q = &s->queues[index];
    if (!BufferPop(&q->buffer, out))
        return false;
    RuxRateShaperPacket* head = BufferPeek(&q->buffer);
    if (head)
    {
        q->oldest = head;
        q->oldestTime.store(head->enqueueTime, std::memory_order_relaxed);
        // A frame leaves the count when the next head has another timestamp. With 100, 100, 200
        // the first pop leaves two frames and the second leaves one. The test for more than 0
        // keeps the unsigned count from wrapping.
        if (head->rtpTs != out->rtpTs && q->frames.load(std::memory_order_relaxed) > 0)
            q->frames.fetch_sub(1, std::memory_order_relaxed);
        if (index == kNorm)
            CheckThresholds(s);
        return true;
    }
    // Clearing newest matters: the next push would otherwise compare its timestamp with a slot
    // that is no longer in use.
    q->oldest = q->newest = nullptr;
    q->oldestTime.store(0, std::memory_order_relaxed);
    q->frames.store(0, std::memory_order_relaxed);
    // An emptied NORM queue reports every registered threshold as not crossed, even one that was
    // not crossed before; changeOnly is false in the log for that reason.
    if (index == kNorm)
        for (RuxRateShaperThreshold& t : s->thresholds)
            if (t.callback)
                NotifyThreshold(s, &t, false, false);
    return true;
}

// Indexed by the enum below; the text appears as the reason in the log.
const char* const kAttributeNames[] = {"seqNum", "srcId", "dropCategory"};
enum
{
    kAttrSeqNum,
    kAttrSrcId,
    kAttrDropCategory,
};

// Called with the queue's mutex held. The packet pointer stays in the ring, and the entry reaches
// the drop callback when its turn comes. Packet and frame counts do not change here, and
// thresholds are measured again only at the next push or pop.
void EraseEntry(RuxRateShaper* s, RuxRateShaperQueue* q, RuxRateShaperPacket* p, const char* reason)
{
    p->erased = true;
    q->buffer.len.fetch_sub(p->nBytes, std::memory_order_relaxed);
    // The bytes have just been taken off the sum; with 0 here the later pop does not take them off
    // twice.
    p->nBytes = 0;
    PACKET_LOG(s, p->srcId, q->queueIndex, RUX_LOG_DEBUG, kClean,
               "%s Packet erased from queue %u. Reason %s, srcId %u, seq# %u, category %u",
               s->prefix, q->queueIndex, reason, p->srcId, p->seqNum, p->dropCategory);
}

// Marks the matching entries erased; they stay in the ring until released.
uint32_t QueueEraseAttribute(RuxRateShaper* s, uint32_t index, int attribute, uint64_t value,
                             uint64_t* bytes)
{
    RuxRateShaperQueue* q = &s->queues[index];
    RuxMutexGuard guard(&q->buffer.mutex);
    uint32_t erased = 0;
    for (uint64_t i = q->buffer.read; i != q->buffer.write; i = (i + 1) % q->buffer.slotCount)
    {
        RuxRateShaperPacket* p = &q->buffer.slots[i];
        if (p->erased)
            continue;
        // Sequence number and source must match exactly, whereas a drop category matches from the
        // given value upwards.
        const bool match = (attribute == kAttrSeqNum && p->seqNum == value) ||
                           (attribute == kAttrSrcId && p->srcId == value) ||
                           (attribute == kAttrDropCategory && p->dropCategory >= value);
        if (!match)
            continue;
        // Added before EraseEntry, which sets nBytes to 0.
        if (bytes)
            *bytes += p->nBytes;
        EraseEntry(s, q, p, kAttributeNames[attribute]);
        ++erased;
    }
    return erased;
}

// Takes one sample of the queue after a feed or a release. The peaks last until the statistics are
// reset, while the trackers cover a window of one second.
void UpdateQueueStats(RuxRateShaper* s, uint32_t index, RuxTime now)
{
    if (!s->config.queueStatsEnabled)
        return;
    RuxRateShaperQueue* q = &s->queues[index];
    const uint32_t pDelay = PDelay(s, index);
    const uint32_t aDelay = ADelay(s, index, now);
    RuxRateTrackerUpdateWithTime(&q->pDelayTracker, pDelay, now);
    RuxRateTrackerUpdateWithTime(&q->aDelayTracker, aDelay, now);
    RuxRateTrackerUpdateWithTime(&q->packetsTracker, QueueCount(q), now);
    RuxRateTrackerUpdateWithTime(&q->framesTracker, q->frames.load(std::memory_order_relaxed), now);
    if (aDelay > q->peakADelay.load(std::memory_order_relaxed))
        q->peakADelay.store(aDelay, std::memory_order_relaxed);
    if (pDelay > q->peakPDelay.load(std::memory_order_relaxed))
        q->peakPDelay.store(pDelay, std::memory_order_relaxed);
}

// Hands every entry of the queue to the drop callback. The flush mutex is released around each
// callback, which may destruct the shaper (then *destructed is raised and nothing is touched).
bool Flush(RuxRateShaper* s, uint32_t index, bool* destructed)
{
    RuxRateShaperQueue* q = &s->queues[index];
    if (!q->constructed)
        return true;
    RuxMutexGuard flush(&s->flushMutex);
    uint32_t flushed = 0;
    for (;;)
    {
        RuxRateShaperPacket p;
        {
            // The queue's mutex covers the pop alone, so the drop callback runs without it and
            // feeders can go on.
            RuxMutexGuard guard(&q->buffer.mutex);
            if (!QueuePop(s, index, &p))
                break;
        }
        ++flushed;
        s->droppedCount.fetch_add(1, std::memory_order_relaxed);
        if (!s->dropCallback)
        {
            // Without a callback the entry is popped all the same, so the loop still comes to an
            // end.
            SHAPER_LOG(s, RUX_LOG_ERROR, kGeneral, "Drop callback not defined");
            continue;
        }
        flush.Unlock();
        s->dropCallback(s->userData, p.packet);
        // Must come before the lock below: after a destruct the flush mutex no longer exists.
        if (destructed && *destructed)
            return false;
        flush.Lock();
    }
    if (flushed)
        SHAPER_LOG(s, RUX_LOG_DEBUG, kGeneral, "%s Queue %u has been flushed, %u packets removed",
                   s->prefix, index, flushed);
    return true;
}

// Goes from the LOW queue up to HIGH. False means a callback destructed the shaper, and the caller
// must return without touching it.
bool FlushAll(RuxRateShaper* s, bool* destructed)
{
    for (uint32_t i = 0; i < RUX_RATE_SHAPER_NUM_QUEUES; ++i)
        if (!Flush(s, i, destructed))
            return false;
    return true;
}

// ---- Delay statistics ----

void DelayStatsAdd(RuxRateShaperDelayHistogram RuxRateShaperDelayStats::*histogram, RuxTime d)
{
    if (!g_delayStatsEnabled.load(std::memory_order_relaxed))
        return;
    // The mutex is shared by all shapers, so it is taken only once the statistics are known to be
    // enabled.
    RuxMutexGuard guard(&g_delayStatsMutex);
    RuxRateShaperDelayStatsAdd(&(g_delayStats.*histogram), Ms(d));
}

// The next print time starts at 0, so the first call with everything enabled prints at once. Each
// print covers the samples since the one before, and an interval of 0 turns printing off.
void DelayStatsMaybePrint(RuxTime now)
{
    const uint32_t interval = g_delayStatsIntervalS.load(std::memory_order_relaxed);
    if (!g_delayStatsEnabled.load(std::memory_order_relaxed) || interval == 0 ||
        !RuxLogIsEnabled(RUX_LOG_DEBUG, Cat(kDelayStats)))
        return;
    RuxRateShaperDelayStats copy;
    {
        RuxMutexGuard guard(&g_delayStatsMutex);
        if (now < g_delayStatsNextPrint)
            return;
        // Copied and cleared under the mutex, formatted after it: other shapers do not wait for
        // the text to be built. The maxima read by the getters start again here too.
        copy = g_delayStats;
        g_delayStats = RuxRateShaperDelayStats{};
        g_delayStatsNextPrint = now + RuxTimeFromSeconds(interval);
    }
    RuxString text;
    RuxStringConstructDefault(&text, RuxAllocatorGetDefault());
    if (RuxRateShaperDelayStatsFormat(&copy, &text))
        RUX_LOG_TEXT(RUX_LOG_DEBUG, Cat(kDelayStats), RuxStringCStr(&text));
    RuxStringDestruct(&text);
}

// ---- Timer ----

void Schedule(RuxRateShaper* s, RuxTime expiry, RuxTime now)
{
    RuxTime at = expiry;
    const uint32_t upper = g_jitterUpperMs.load(std::memory_order_relaxed);
    if (upper != 0)
    {
        const uint32_t lower = g_jitterLowerMs.load(std::memory_order_relaxed);
        uint32_t random = 0;
        // The jitter falls between both bounds inclusive: for 5 and 20 the remainder by 16 is 0 to
        // 15, giving 5 to 20 ms. If no random bytes can be had, the timer goes without jitter.
        // scheduledTime keeps the time without jitter, so jitter shows up as timer delay.
        if (RuxRandomGetBytes(&random, sizeof random))
            at += static_cast<RuxTime>(lower + random % (upper - lower + 1)) * kMs;
    }
    // Stored first: a timer started from a feeding thread may run before the start returns.
    s->scheduledTime = expiry;
    RuxTimerStartAbsoluteWithCallback(&s->timer, at, nullptr);
    const RuxTime ahead = expiry > now ? expiry - now : 0;
    SHAPER_LOG(s, RUX_LOG_DEBUG, kTimer, "%s Timer scheduled: %lld.%09ld (%u.%03u ms)", s->prefix,
               Seconds(expiry), Nanos(expiry), Ms(ahead),
               static_cast<uint32_t>(ahead / kUs % 1000));
}

// Ends a timer run that leaves nothing to send. A packet fed after this run looked at the queues
// but before it cleared timerRunning found the timer running and did not start it: such a packet
// keeps the timer going here instead of waiting for the next feed.
void GoIdle(RuxRateShaper* s)
{
    // StartTimerIfIdle takes the same mutex, which makes looking at the queues and clearing
    // timerRunning one step for it.
    RuxMutexGuard guard(&s->timerMutex);
    if (AnyPacket(s))
    {
        const RuxTime now = Now();
        // The send budget is counted from this time, so idle time earns no burst.
        s->estimatedTime.store(now, std::memory_order_relaxed);
        Schedule(s, now, now);
    }
    else
    {
        s->estimatedTime.store(0, std::memory_order_relaxed);
        s->timerRunning = false;
        SHAPER_LOG(s, RUX_LOG_DEBUG, kTimer, "%s Timer not reset: no more packets to send",
                   s->prefix);
    }
    guard.Unlock();
    // The flag points at a local variable of the timer run that is ending, and the next run
    // asserts that it is null.
    s->destructedFlag.store(nullptr, std::memory_order_relaxed);
}

// Called after a feed has left the queue's mutex. A running timer is left alone with its due time;
// an idle one starts now, with the budget counted from now.
void StartTimerIfIdle(RuxRateShaper* s, RuxTime now)
{
    RuxMutexGuard guard(&s->timerMutex);
    if (s->timerRunning)
        return;
    s->timerRunning = true;
    s->estimatedTime.store(now, std::memory_order_relaxed);
    Schedule(s, now, now);
    SHAPER_LOG(s, RUX_LOG_DEBUG, kTimer, "%s Timer started", s->prefix);
}

// The highest active category below the drop level; the search stops at 2. At level 8 with 0, 1, 2
// and 5 active it passes 7 and 6 and answers 5. At level 2 the answer is 1, whose packets are not
// dropped at release, so the level does not sink below 2.
int32_t TopActiveCategory(RuxRateShaper* s, int32_t level)
{
    int32_t top = level - 1;
    while (top > 2 && !s->activity[top].active.load(std::memory_order_relaxed)) --top;
    return top;
}

// Called for each dropped NORM packet of the top category. The first call starts the wait, and a
// packet of that category that is not dropped ends it. Once more than 250 ms have passed, the
// level goes down by one and the queued packets from that level up are erased: from 8 to 7,
// category 7 goes.
void LowerDropLevel(RuxRateShaper* s, RuxTime t)
{
    RuxTime since = s->lowerSince.load(std::memory_order_relaxed);
    if (since == 0)
    {
        s->lowerSince.store(t, std::memory_order_relaxed);
        // A wait to raise the level and one to lower it exclude each other.
        s->raiseSince.store(0, std::memory_order_relaxed);
        return;
    }
    if (t - since <= kLevelStep)
        return;
    s->lowerSince.store(0, std::memory_order_relaxed);
    s->raiseSince.store(0, std::memory_order_relaxed);
    // fetch_sub answers the old value, so one is taken off again to get the new level.
    const int32_t level = s->dropLevel.fetch_sub(1, std::memory_order_relaxed) - 1;
    const uint32_t erased =
        QueueEraseAttribute(s, kNorm, kAttrDropCategory, static_cast<uint64_t>(level), nullptr);
    SHAPER_LOG(s, RUX_LOG_DEBUG, kDrop, "%s Drop level set to %u, %u packets erased from queue %u",
               s->prefix, level, erased, kNorm);
}

// Releases the head of queue q at time t; answers the bytes sent. Returns at once, touching
// nothing, when a callback destructed the shaper.
uint64_t ReleaseOne(RuxRateShaper* s, uint32_t index, RuxTime t, bool* destructed)
{
    RuxRateShaperQueue* q = &s->queues[index];
    // Measured before the pop, so the logged delay includes this packet.
    const uint32_t pDelay = PDelay(s, index);
    const uint64_t rx = RuxRateTrackerGetRateWithTime(&s->rxTracker, t);
    RuxRateShaperPacket p;
    {
        RuxMutexGuard guard(&q->buffer.mutex);
        // NextQueue chose this queue under a lock it has since given up, so an empty queue is
        // possible here.
        if (!QueuePop(s, index, &p))
        {
            SHAPER_LOG(s, RUX_LOG_ERROR, kGeneral, "%s Falied to pop from %u queue", s->prefix,
                       index);
            return 0;
        }
    }
    // Erased earlier and now at the head: the entry goes straight to the drop callback and uses no
    // send budget. The shaper is not touched after that call.
    if (p.erased)
    {
        if (index == kNorm)
            s->droppedCount.fetch_add(1, std::memory_order_relaxed);
        if (s->dropCallback)
            s->dropCallback(s->userData, p.packet);
        return 0;
    }
    const int32_t level = s->dropLevel.load(std::memory_order_relaxed);
    // Taken after the pop: the age of the NORM packet now at the head, or 0 when none is left. It
    // is used for packets of all queues.
    const uint32_t aDelayNorm = ADelay(s, kNorm, t);
    const int32_t category = p.dropCategory;
    bool drop = category >= level;
    // Below the drop level, a packet of category 2 or higher can still be too late. That applies
    // only while enough frames are queued, so a nearly empty queue is not dropped away.
    if (!drop && category >= 2 &&
        q->frames.load(std::memory_order_relaxed) >= s->config.minQueuedFrames)
        drop = DropThreshold(s, uint32_t(category)) < aDelayNorm;
    const int32_t top = TopActiveCategory(s, level);
    // In the NORM queue the highest active category has to give way first. With level 8 and top 5,
    // a late packet of category 3 is sent while a late one of category 5 is dropped.
    if (index == kNorm && category < top)
        drop = false;
    const uint32_t bandwidth = s->availableBandwidth.load(std::memory_order_relaxed);
    uint64_t sent = 0;
    if (drop)
    {
        if (index == kNorm)
            s->droppedCount.fetch_add(1, std::memory_order_relaxed);
        if (s->dropCallback)
            s->dropCallback(s->userData, p.packet);
        // After the callback nothing of the shaper may be read until this is known, not even the
        // prefix for the log line.
        if (*destructed)
            return 0;
        PACKET_LOG(s, p.srcId, index, RUX_LOG_DEBUG, kDrop,
                   "%s Drop (release): len %4u, seq# %u, srcId %u, category %u, prio %u, dropLevel "
                   "%u, p-delay %4u, a-delay %4u  BR: av %4u, rx %4u, tx %4u, txInst %4u",
                   s->prefix, static_cast<uint32_t>(p.nBytes), p.seqNum, p.srcId, category, index,
                   level, pDelay, Ms(Since(t, p.enqueueTime)), Kbps(bandwidth), Kbps(rx),
                   Kbps(RuxRateTrackerGetRateWithTime(&s->txTracker, t)),
                   Kbps(RuxRateTrackerGetRateWithTime(&s->txInstTracker, t)));
    }
    else
    {
        // The entry is already out of the ring, so a packet the callback refuses is not tried
        // again here; it counts as 0 bytes sent.
        const bool accepted = s->sendCallback(s->userData, p.packet, index, p.rtpTs);
        if (*destructed)
            return 0;
        if (accepted)
        {
            sent = p.nBytes;
            const uint64_t tx = RuxRateTrackerUpdateAndGetRate(&s->txTracker, 8 * sent, t);
            const uint64_t txInst = RuxRateTrackerUpdateAndGetRate(&s->txInstTracker, 8 * sent, t);
            // Watch mode works out its due time from this moment.
            s->lastSendTime = t;
            // Measured up to the return of the send callback, so it includes the time spent there.
            DelayStatsAdd(&RuxRateShaperDelayStats::queueDelay, Since(Now(), p.enqueueTime));
            // The table of last numbers has a fixed number of sources; others are left unchecked.
            if (p.srcId < RUX_RATE_SHAPER_SEQ_SOURCES)
            {
                if (index != RUX_RATE_SHAPER_QUEUE_LOW)
                    s->lastSentSeq[p.srcId] = p.seqNum;
                else if (p.seqNum <= 64510 && p.seqNum + 1024u < s->lastSentSeq[p.srcId])
                    SHAPER_LOG(s, RUX_LOG_DEBUG, kSeqNum,
                               "%s The low-priority packet's sequence number is more than %u "
                               "behind (ssrc %u, low-prio sn %u, norm-prio sn %u)",
                               s->prefix, 1024u, p.srcId, p.seqNum, s->lastSentSeq[p.srcId]);
            }
            PACKET_LOG(s, p.srcId, index, RUX_LOG_DEBUG, kSend,
                       "%s Send: len %4u, seq# %4u, srcId %3u, category %u, prio %u, packets %u, "
                       "p-delay %u, a-delay %u  BR: av %4u, rx %4u, tx %4u, txInst %4u",
                       s->prefix, static_cast<uint32_t>(p.nBytes), p.seqNum, p.srcId, category,
                       index, static_cast<uint32_t>(QueueCount(q)), pDelay,
                       Ms(Since(t, p.enqueueTime)), Kbps(bandwidth), Kbps(rx), Kbps(tx),
                       Kbps(txInst));
            DelayStatsMaybePrint(Now());
        }
    }
    // Only the top active category in the NORM queue steers the level. One of its packets getting
    // through restarts the wait.
    if (index == kNorm && category == top)
    {
        if (drop)
            LowerDropLevel(s, t);
        else
            s->lowerSince.store(0, std::memory_order_relaxed);
    }
    UpdateQueueStats(s, index, t);
    return sent;
}

// Compares modulo 65536: 65535 comes before 0, as the difference becomes -1 in 16 signed bits.
// This works for numbers less than half the range apart; equal numbers answer false.
bool SeqBefore(uint16_t a, uint16_t b)
{
    return static_cast<int16_t>(static_cast<uint16_t>(a - b)) < 0;
}

// The first entry of the source still to be sent from the queue, scanning from its head: within
// one queue a source's entries stand in the order they were fed.
bool FirstSeqOfSource(RuxRateShaperQueue* q, uint32_t srcId, uint16_t* seq)
{
    RuxMutexGuard guard(&q->buffer.mutex);
    const RuxRateShaperPacketBuffer* b = &q->buffer;
    for (uint64_t i = b->read; i != b->write; i = (i + 1) % b->slotCount)
    {
        const RuxRateShaperPacket& p = b->slots[i];
        // Erased entries will not be sent, so they cannot be overtaken.
        if (!p.erased && p.srcId == srcId)
        {
            *seq = p.seqNum;
            return true;
        }
    }
    return false;
}

// Copies the two values under the mutex, because the head may be released right after. False for
// an empty queue, with both outputs left as they were.
bool HeadOf(RuxRateShaperQueue* q, uint32_t* srcId, uint16_t* seq)
{
    RuxMutexGuard guard(&q->buffer.mutex);
    const RuxRateShaperPacket* head = BufferPeek(&q->buffer);
    if (!head)
        return false;
    *srcId = head->srcId;
    *seq = head->seqNum;
    return true;
}

// The highest non-empty queue, unless a lower queue still holds an earlier packet of the same
// source: the layers of one stream sit in different queues, and a base-layer packet of a later
// picture overtaking an enhancement-layer packet reaches the receiver as reordering (and, by the
// statistics' restart rule, as loss). That lower queue is then served first, down to the earliest
// such packet. A retransmission carries an earlier number than what is queued and still goes
// first.
int32_t NextQueue(RuxRateShaper* s)
{
    int32_t index = -1;
    uint32_t srcId = 0;
    uint16_t seq = 0;
    // From HIGH down, stopping at the first queue that has an entry. With none the index stays -1,
    // and the second loop is not entered.
    for (int32_t i = RUX_RATE_SHAPER_NUM_QUEUES - 1; i >= 0 && index < 0; --i)
        if (HeadOf(&s->queues[i], &srcId, &seq))
            index = i;
    // Each step moves to a lower queue, whose own head must then not overtake either.
    for (int32_t top = index; top > 0;)
    {
        int32_t best = top;
        uint16_t bestSeq = seq;
        for (int32_t j = top - 1; j >= 0; --j)
        {
            uint16_t first = 0;
            // The bound tightens as the search goes down. With 105 at the head of HIGH, 103 first
            // in NORM and 101 first in LOW, NORM is taken and then replaced by LOW.
            if (FirstSeqOfSource(&s->queues[j], srcId, &first) && SeqBefore(first, bestSeq))
            {
                best = j;
                bestSeq = first;
            }
        }
        // Ends when nothing earlier lies below. Otherwise HeadOf loads the chosen queue's own
        // head, which may be of another source, for the next step; if that queue has emptied
        // meanwhile, the earlier choice stands.
        if (best == top || !HeadOf(&s->queues[best], &srcId, &seq))
            break;
        index = top = best;
    }
    return index;
}

// Runs only within a timer run that found packets, so an idle shaper reports nothing. The first
// call reports at once because lastStatsTime is 0.
void PeriodicStats(RuxRateShaper* s, RuxTime now)
{
    const RuxTime interval = g_statsIntervalMs.load(std::memory_order_relaxed) * kMs;
    if (s->lastStatsTime != 0 && now - s->lastStatsTime < interval)
        return;
    const uint32_t aDelay = ADelay(s, kNorm, now);
    const uint32_t av = Kbps(s->availableBandwidth.load(std::memory_order_relaxed));
    const uint32_t rx = Kbps(RuxRateTrackerGetRateWithTime(&s->rxTracker, now));
    const uint32_t tx = Kbps(RuxRateTrackerGetRateWithTime(&s->txTracker, now));
    SHAPER_LOG(s, RUX_LOG_DEBUG, kGeneral,
               "%s  NORM packets %3u, p-delay %4u, a-delay %4u\t BR: av %4u, rx %4u, tx %4u  "
               "dropLevel %u  burst %u",
               s->prefix, static_cast<uint32_t>(QueueCount(&s->queues[kNorm])), PDelay(s, kNorm),
               aDelay, av, rx, tx, s->dropLevel.load(std::memory_order_relaxed),
               static_cast<uint32_t>(s->maxBurst));
    // exchange answers the earlier state, so one warning is logged when the delay reaches 500 ms
    // and one when it falls below again, not one per interval.
    if (aDelay >= kCongestionDelayMs && !s->congested.exchange(true))
        SHAPER_LOG(s, RUX_LOG_WARNING, kGeneral,
                   "%s  Congestion: delay %u ms, BR: av %4u, rx %4u, tx %4u", s->prefix, aDelay, av,
                   rx, tx);
    else if (aDelay < kCongestionDelayMs && s->congested.exchange(false))
        SHAPER_LOG(s, RUX_LOG_WARNING, kGeneral,
                   "%s  Congestion cleared: delay %u ms, BR: av %4u, rx %4u, tx %4u", s->prefix,
                   aDelay, av, rx, tx);
    // The reported burst is the largest since the previous report.
    s->maxBurst = 0;
    const char* const names[] = {"LOW ", "NORM", "HIGH"};
    for (uint32_t i : {RUX_RATE_SHAPER_QUEUE_HIGH, RUX_RATE_SHAPER_QUEUE_LOW})
        if (QueueCount(&s->queues[i]) > 0)
            SHAPER_LOG(s, RUX_LOG_DEBUG, kGeneral, "%s  %s packets %3u, p-delay %4u, a-delay %4u",
                       s->prefix, names[i], static_cast<uint32_t>(QueueCount(&s->queues[i])),
                       PDelay(s, i), ADelay(s, i, now));
    s->lastStatsTime = now;
}

// One run of the release timer: sends the packets the budget since the due time allows, then
// sleeps until the next is due (in 10 ms steps while that is far away: watch mode).
void TimerCallback(RuxTimer*, void* data)
{
    auto* s = static_cast<RuxRateShaper*>(data);
    const RuxTime start = Now();
    RuxTime now = start;
    // Lives on this stack and so outlasts the shaper: a destruct from within a callback sets it
    // through destructedFlag, and the run can read it when the shaper is gone.
    bool destructed = false;
    RUX_ASSERT(s->destructedFlag.load(std::memory_order_relaxed) == nullptr);
    s->destructedFlag.store(&destructed, std::memory_order_relaxed);

    if (!AnyPacket(s))
        return GoIdle(s);
    // Pausing does not stop the timer; the next run comes here and hands what is queued to the
    // drop callback.
    if (s->stopped.load(std::memory_order_relaxed))
    {
        if (FlushAll(s, &destructed))
            GoIdle(s);
        return;
    }
    // exchange clears the request as it is read, so one request gives one flush.
    for (uint32_t i = 0; i < RUX_RATE_SHAPER_NUM_QUEUES; ++i)
        if (s->queues[i].flushRequested.exchange(false) && !Flush(s, i, &destructed))
            return;
    // The flushes may have emptied the queues.
    if (!AnyPacket(s))
        return GoIdle(s);
    PeriodicStats(s, now);

    uint32_t bandwidth = s->availableBandwidth.load(std::memory_order_relaxed);
    RuxTime lateness = 0;
    // In watch mode the previous run sent a burst whose transmission time is still passing. The
    // due time is worked out afresh from the present bandwidth, so a change shortens or lengthens
    // the wait.
    if (s->watch)
    {
        // 12,500 bytes are 100,000 bits: at 100,000 bit/s the next send is due 1 s after the last,
        // and if the bandwidth rises to 1,000,000 it is due after 100 ms. Zero bandwidth waits one
        // more step, which also avoids the division.
        const RuxTime revised =
            bandwidth ? s->lastSendTime +
                            static_cast<RuxTime>(s->burstBytes * 8 * kNsPerSecond / bandwidth)
                      : now + kWatchStep;
        const RuxTime scheduled = s->estimatedTime.load(std::memory_order_relaxed);
        if (revised >= now)
        {
            // Sleeps to the due time or one watch step, whichever comes first. burstBytes stays as
            // it is, since the next run needs it for the same calculation.
            const RuxTime next = revised < now + kWatchStep ? revised : now + kWatchStep;
            s->estimatedTime.store(next, std::memory_order_relaxed);
            Schedule(s, next, now);
            SHAPER_LOG(s, RUX_LOG_DEBUG, kWatch,
                       "%s WATCH CONT: rev %lld.%09ld, sched %lld.%09ld, avBw %u", s->prefix,
                       Seconds(revised), Nanos(revised), Seconds(next), Nanos(next), bandwidth);
            s->destructedFlag.store(nullptr, std::memory_order_relaxed);
            return;
        }
        lateness = now - revised;
        s->watch = false;
        SHAPER_LOG(s, RUX_LOG_DEBUG, kWatch,
                   "%s WATCH OFF :  rev %lld.%09ld, sched %lld.%09ld, avBw %u", s->prefix,
                   Seconds(revised), Nanos(revised), Seconds(scheduled), Nanos(scheduled),
                   bandwidth);
    }
    else
    {
        lateness = now - s->estimatedTime.load(std::memory_order_relaxed);
    }
    // Against the time asked of the timer, whereas lateness is against the time the next send was
    // due; the minimum sleep can set the two apart.
    const RuxTime timerDelay = now - s->scheduledTime;
    DelayStatsAdd(&RuxRateShaperDelayStats::timerSkew, timerDelay);
    SHAPER_LOG(s, RUX_LOG_DEBUG, kTimer,
               "%s Timer wake-up: estimated %lld.%09ld, now %lld.%09ld, delay %d.%03d ms",
               s->prefix, Seconds(s->estimatedTime.load(std::memory_order_relaxed)),
               Nanos(s->estimatedTime.load(std::memory_order_relaxed)), Seconds(now), Nanos(now),
               static_cast<int>(lateness / kMs), static_cast<int>(lateness / kUs % 1000));
    // Delays above 50 ms are logged, and as a warning only above the configured limit.
    if (timerDelay > 50 * kMs)
    {
        const bool late = timerDelay > g_timerDelayWarningMs.load(std::memory_order_relaxed) * kMs;
        SHAPER_LOG(s, late ? RUX_LOG_WARNING : RUX_LOG_DEBUG, kTimer,
                   "%s Timer delay: scheduled %lld.%09ld, now %lld.%09ld, delay %d.%03d ms",
                   s->prefix, Seconds(s->scheduledTime), Nanos(s->scheduledTime), Seconds(now),
                   Nanos(now), static_cast<int>(timerDelay / kMs),
                   static_cast<int>(timerDelay / kUs % 1000));
    }

    // Cleared only now: the watch calculation above still needed the previous burst.
    s->burstBytes = 0;
    // Zero lets the first packet go without a check of the budget; from then on next is the time
    // by which the burst so far is paid for.
    RuxTime next = 0;
    uint32_t sentPackets = 0;
    // Sends until the burst reaches past the present. At 1,000,000 bit/s a packet of 1250 bytes
    // takes 10 ms; a run 25 ms after estimatedTime sends three, with next at 15 ms and 5 ms before
    // now and then 5 ms after it.
    while (next < now)
    {
        const int32_t index = NextQueue(s);
        if (index < 0)
            break;
        const RuxTime t0 = Now();
        // The shaper may be paused or stopped in the middle of a run, also by one of its own
        // callbacks.
        if (s->stopped.load(std::memory_order_relaxed))
        {
            if (!FlushAll(s, &destructed))
                return;
            break;
        }
        bandwidth = s->availableBandwidth.load(std::memory_order_relaxed);
        // Keeps the packets queued and looks again one step later; the division below needs a
        // bandwidth above 0.
        if (bandwidth == 0)
        {
            next = now + kWatchStep;
            break;
        }
        const uint64_t bytes = ReleaseOne(s, static_cast<uint32_t>(index), t0, &destructed);
        if (destructed)
            return;
        // Read again after the callback, so time spent sending counts towards the budget.
        now = Now();
        DelayStatsAdd(&RuxRateShaperDelayStats::sendTime, now - t0);
        if (now - t0 > kSlowSend)
            SHAPER_LOG(s, RUX_LOG_WARNING, kTimer, "%s Sending a packet took %u msec", s->prefix,
                       Ms(now - t0));
        // A long run gives the timer's thread back and goes on one step later, even if packets are
        // still due.
        if (now - start > kRunBudget)
        {
            SHAPER_LOG(s, RUX_LOG_WARNING, kTimer,
                       "%s Callback has been executing for %u msec, breaking out", s->prefix,
                       Ms(now - start));
            next = now + kWatchStep;
            break;
        }
        // Dropped, erased and refused packets answer 0 bytes and are not counted as sent.
        sentPackets += bytes ? 1 : 0;
        s->burstBytes += bytes;
        next = s->estimatedTime.load(std::memory_order_relaxed) +
               static_cast<RuxTime>(s->burstBytes * 8 * kNsPerSecond / bandwidth);
    }
    if (s->burstBytes > s->maxBurst)
        s->maxBurst = s->burstBytes;
    // The queues ran empty, the shaper was stopped, or the next send is due at once. GoIdle looks
    // at the queues again and restarts the timer if any packet is left. When next lies ahead the
    // timer is set even with empty queues, so a packet fed meanwhile still waits its turn.
    if (next <= now)
        return GoIdle(s);

    // Sleeping through a long wait would keep an old due time after the bandwidth changed, so the
    // timer wakes in short steps and recalculates.
    if (next > now + kWatchEntry)
    {
        const RuxTime sleep = next - now;
        SHAPER_LOG(s, RUX_LOG_DEBUG, kWatch, "%s WATCH ON  : sleep %u.%02u, avBw %u", s->prefix,
                   Ms(sleep), static_cast<uint32_t>(sleep / (10 * kUs) % 100), bandwidth);
        next = now + kWatchStep;
        s->watch = true;
    }
    next -= kScheduleAdvance;
    // The timer sleeps at least the minimum, but estimatedTime keeps the real due time. With a
    // send due in 2 ms and a minimum of 5 ms, the next run starts about 3 ms late and makes up for
    // it by sending more at once.
    const RuxTime earliest = now + g_minTimerSleepMs.load(std::memory_order_relaxed) * kMs;
    const RuxTime expiry = next > earliest ? next : earliest;
    const RuxTime previous = s->estimatedTime.load(std::memory_order_relaxed);
    s->estimatedTime.store(next, std::memory_order_relaxed);
    const RuxTime fromPrevious = next - previous;
    const RuxTime fromNow = next - now;
    SHAPER_LOG(s, RUX_LOG_DEBUG, kTimer,
               "%s Timer: sent %u, est %lld.%09ld (%u.%02u ms from previous, %u.%02u ms from "
               "now), expiry %lld.%09ld",
               s->prefix, sentPackets, Seconds(next), Nanos(next), Ms(fromPrevious),
               static_cast<uint32_t>(fromPrevious > 0 ? fromPrevious / (10 * kUs) % 100 : 0),
               Ms(fromNow), static_cast<uint32_t>(fromNow > 0 ? fromNow / (10 * kUs) % 100 : 0),
               Seconds(expiry), Nanos(expiry));
    Schedule(s, expiry, now);
    // The flag must not go on pointing at this run's local variable.
    s->destructedFlag.store(nullptr, std::memory_order_relaxed);
}

void ResetThresholdSlot(RuxRateShaper* s, uint32_t type)
{
    // Clearing the slot removes its callback, and with it CheckThresholds skips the slot. The type
    // equals the index and is put back.
    RuxRateShaperThreshold* t = &s->thresholds[type];
    SHAPER_LOG(s, RUX_LOG_DEBUG, kThresh, "%s Threshold reset: type %u, value %u, crossed %u",
               s->prefix, type, static_cast<uint32_t>(t->value), t->crossed);
    *t = RuxRateShaperThreshold{};
    t->type = type;
}

bool ModuleInitialize()
{
    for (int i = 0; i < kCategoryCount; ++i)
    {
        g_categories[i] = RuxLogRegisterCategory(kCategoryNames[i][0], kCategoryNames[i][1]);
        // A category that cannot be registered is answered with -1 and fails the initialisation.
        if (g_categories[i] == -1)
            return false;
    }
    if (!RuxMutexConstruct(&g_delayStatsMutex))
        return false;
    if (!RuxPlainMutexConstruct(&g_nameFilterMutex))
    {
        // Undone here, because a false return must leave no mutex behind.
        RuxMutexDestruct(&g_delayStatsMutex);
        return false;
    }
    g_delayStats = RuxRateShaperDelayStats{};
    g_delayStatsNextPrint = 0;
    return true;
}

void ModuleUninitialize()
{
    RuxPlainMutexDestruct(&g_nameFilterMutex);
    RuxMutexDestruct(&g_delayStatsMutex);
}

// This module's own entry stands last, after the parts it builds on.
const RuxInitTable kInitTable[] = {
    {RuxUtilsInitialize, RuxUtilsUninitialize},
    {RuxOsInitialize, RuxOsUninitialize},
    {RuxMediaToolsInitialize, RuxMediaToolsUninitialize},
    {RuxRateTrackerInitialize, RuxRateTrackerUninitialize},
    {ModuleInitialize, ModuleUninitialize},
};
}  // namespace

bool RuxRateShaperInitialize(void)
{
    return RuxInitTableInitializeEx(kInitTable, &g_initCount);
}

void RuxRateShaperUninitialize(void)
{
    RuxInitTableUninitializeEx(kInitTable, &g_initCount);
}

// Answers null when something cannot be built, with what was built taken down again. A queue
// capacity of 0 gives a shaper that is returned but stays disabled: feeding it fails and its other
// calls do little or nothing.
RuxRateShaper* RuxRateShaperConstruct(RuxRateShaper* shaper, const RuxRateShaperConfig* config,
                                      RuxTimerManager* timerManager, void* userData,
                                      RuxRateShaperSendCallback sendCallback,
                                      RuxRateShaperDropCallback dropCallback,
                                      RuxAllocator* allocator)
{
    RuxRateShaper* s = shaper;
    // The record holds atomics: it is reset member by member, never by memset.
    for (RuxRateShaperQueue& q : s->queues) q.constructed = false;
    s->enabled = false;
    // Stopped until construction is complete.
    s->stopped.store(true, std::memory_order_relaxed);
    s->availableBandwidth.store(0, std::memory_order_relaxed);
    s->droppedCount.store(0, std::memory_order_relaxed);
    s->dropLevel.store(kTopLevel, std::memory_order_relaxed);
    s->lowerSince.store(0, std::memory_order_relaxed);
    s->raiseSince.store(0, std::memory_order_relaxed);
    s->congested.store(false, std::memory_order_relaxed);
    s->estimatedTime.store(0, std::memory_order_relaxed);
    s->destructedFlag.store(nullptr, std::memory_order_relaxed);
    for (RuxRateShaperCategoryActivity& a : s->activity)
    {
        a.lastFeed.store(0, std::memory_order_relaxed);
        a.active.store(false, std::memory_order_relaxed);
    }
    s->config = RuxRateShaperConfig{};
    s->kindIndex = RUX_RATE_SHAPER_KIND_ANY;
    RuxStrLCpy(s->label, "invalid", sizeof s->label);
    s->name[0] = '\0';
    s->prefix[0] = '\0';
    s->named = false;
    s->sendCallback = nullptr;
    s->dropCallback = nullptr;
    s->userData = nullptr;
    s->timerRunning = false;
    s->lastSendTime = s->scheduledTime = s->lastStatsTime = 0;
    s->watch = false;
    s->maxBurst = s->burstBytes = 0;
    s->allocator = allocator;
    if (config->queueCapacity == 0)
        return s;

    s->userData = userData;
    s->sendCallback = sendCallback;
    s->dropCallback = dropCallback;
    s->availableBandwidth.store(kInitialBandwidth, std::memory_order_relaxed);
    s->config = *config;
    // Each threshold is kept as a rounded percentage of the one for category 7, for later
    // rescaling. With base 500 and threshold 333, (33,300 + 250) / 500 gives 67 percent. A base of
    // 0 gives 0 for all.
    const uint64_t base = static_cast<uint32_t>(config->dropThreshold[7]);
    for (int i = 0; i < RUX_RATE_SHAPER_NUM_CATEGORIES; ++i)
        s->dropPercent[i] =
            base ? static_cast<int64_t>((config->dropThreshold[i] * 100 + base / 2) / base) : 0;

    for (uint32_t i = 0; i < RUX_RATE_SHAPER_NUM_QUEUES; ++i)
    {
        // The queue that failed has cleaned up after itself, so only those before it are taken
        // down, last one first.
        if (!QueueConstruct(s, i))
        {
            while (i > 0) QueueDestruct(s, --i);
            return nullptr;
        }
    }
    // Incoming traffic is averaged over 2 s and outgoing over 1 s; the 60 ms tracker gives the
    // nearly instant rate for the log.
    RuxRateTrackerConstruct(&s->rxTracker, 2 * kNsPerSecond, allocator);
    RuxRateTrackerConstruct(&s->txTracker, kNsPerSecond, allocator);
    RuxRateTrackerConstruct(&s->txInstTracker, 60 * kMs, allocator);
    RuxTimerConstruct(&s->timer, TimerCallback, s, timerManager);
    // The trackers are prepared now for the same reason as those of the queues. If one fails the
    // rest are skipped, yet all three have been constructed and are destructed below.
    const bool trackers = RuxRateTrackerPrepare(&s->rxTracker) &&
                          RuxRateTrackerPrepare(&s->txTracker) &&
                          RuxRateTrackerPrepare(&s->txInstTracker);
    const bool flushMutex = trackers && RuxMutexConstruct(&s->flushMutex) != nullptr;
    const bool timerMutex = flushMutex && RuxMutexConstruct(&s->timerMutex) != nullptr;
    // The chain of flags shows how far construction got: the flush mutex is destructed only if it
    // was built, and the timer mutex, being last, cannot need it here.
    if (!timerMutex)
    {
        if (flushMutex)
            RuxMutexDestruct(&s->flushMutex);
        RuxTimerDestruct(&s->timer);
        RuxRateTrackerDestruct(&s->rxTracker);
        RuxRateTrackerDestruct(&s->txTracker);
        RuxRateTrackerDestruct(&s->txInstTracker);
        for (uint32_t i = 0; i < RUX_RATE_SHAPER_NUM_QUEUES; ++i) QueueDestruct(s, i);
        SHAPER_LOG(s, RUX_LOG_ERROR, kGeneral, "%s Rate Shaper construction failed", s->prefix);
        return nullptr;
    }
    // Set near the end: the calls that act on the shaper test it first.
    s->enabled = true;
    s->stopped.store(false, std::memory_order_relaxed);
    RuxMemSet(s->lastFedSeq, 0, sizeof s->lastFedSeq);
    RuxMemSet(s->lastSentSeq, 0, sizeof s->lastSentSeq);
    for (uint32_t i = 0; i < RUX_RATE_SHAPER_NUM_THRESHOLDS; ++i) ResetThresholdSlot(s, i);
    return s;
}

// Does nothing for a disabled shaper or at a second call. No other thread may still be inside a
// call on the shaper, since the mutexes go away here.
void RuxRateShaperDestruct(RuxRateShaper* shaper)
{
    if (!shaper->enabled)
        return;
    // Raised first, so that new feeds are refused while the queues are being emptied.
    shaper->stopped.store(true, std::memory_order_relaxed);
    // Only a destruct from inside the running timer callback (one of its send or drop callbacks)
    // tells that run to stop touching the shaper; one from another thread waits for it instead.
    bool* flag = shaper->destructedFlag.load(std::memory_order_relaxed);
    if (flag && RuxTimerIsInTimerCallback(&shaper->timer))
        *flag = true;
    RuxTimerStop(&shaper->timer);
    RuxTimerDestruct(&shaper->timer);
    // With the timer gone, the remaining packets reach the drop callback from this thread, before
    // the rings that hold them are freed.
    FlushAll(shaper, nullptr);
    for (uint32_t i = 0; i < RUX_RATE_SHAPER_NUM_QUEUES; ++i) QueueDestruct(shaper, i);
    RuxRateTrackerDestruct(&shaper->rxTracker);
    RuxRateTrackerDestruct(&shaper->txTracker);
    RuxRateTrackerDestruct(&shaper->txInstTracker);
    RuxMutexDestruct(&shaper->timerMutex);
    RuxMutexDestruct(&shaper->flushMutex);
    shaper->enabled = false;
}

// True only when the packet was queued. On false it was not stored, and neither callback is called
// for it, so the caller still has to deal with it. A drop category or a full ring can refuse it as
// well as a stopped shaper.
bool RuxRateShaperFeed(RuxRateShaper* shaper, void* packet, uint64_t nBytes, uint32_t rtpTs,
                       uint16_t seqNum, uint32_t queueIndex, uint8_t dropCategory, uint32_t srcId)
{
    RuxRateShaper* s = shaper;
    if (!s->enabled)
        return false;
    RUX_ASSERT(queueIndex < RUX_RATE_SHAPER_NUM_QUEUES);
    const uint32_t qi = queueIndex;
    RuxRateShaperQueue* q = &s->queues[qi];
    const RuxTime now = Now();
    // Fill and delays are taken before the packet is added, so the decisions below are about what
    // was already queued.
    const uint32_t fill = FillPercent(q);
    const uint32_t pDelay = PDelay(s, qi);
    const uint32_t aDelayNorm = ADelay(s, kNorm, now);
    const uint32_t cat = dropCategory;
    if (s->stopped.load(std::memory_order_relaxed))
    {
        PACKET_LOG(s, srcId, qi, RUX_LOG_DEBUG, kFeed,
                   "%s Failed to feed packet: seq# %4u, srcId %3u (Rate Shaper is stopped)",
                   s->prefix, seqNum, srcId);
        return false;
    }
    // Counts what is offered, including packets refused further down.
    const uint64_t rx = RuxRateTrackerUpdateAndGetRate(&s->rxTracker, 8 * nBytes, now);
    const uint64_t tx = RuxRateTrackerGetRateWithTime(&s->txTracker, now);
    const uint64_t txInst = RuxRateTrackerGetRateWithTime(&s->txInstTracker, now);
    // Must come before the category is used as an index below.
    if (cat >= RUX_RATE_SHAPER_NUM_CATEGORIES)
    {
        SHAPER_LOG(s, RUX_LOG_ERROR, kFeed, "%s Invalid drop category %u", s->prefix, cat);
        return false;
    }
    const uint64_t threshold = DropThreshold(s, cat);
    const uint32_t bandwidth = s->availableBandwidth.load(std::memory_order_relaxed);

    s->activity[cat].lastFeed.store(now, std::memory_order_relaxed);
    s->activity[cat].active.store(true, std::memory_order_relaxed);
    // Packets of category 0 or 1 also sweep out categories idle for more than a second. The
    // category just fed has a fresh time and stays active.
    if (cat <= 1)
        for (RuxRateShaperCategoryActivity& a : s->activity)
            if (Since(now, a.lastFeed.load(std::memory_order_relaxed)) > kCategoryIdle)
                a.active.store(false, std::memory_order_relaxed);

    const int32_t level = s->dropLevel.load(std::memory_order_relaxed);
    // Level 8 means nothing is held back and has no threshold, so it must not reach the lookup
    // below.
    if (qi == kNorm && cat >= 2 && level <= 7)
    {
        // The threshold of the lowest category now being dropped: a NORM delay below it starts the
        // wait, and one at or above it clears the start time again.
        if (aDelayNorm < DropThreshold(s, uint32_t(level)))
        {
            const RuxTime since = s->raiseSince.load(std::memory_order_relaxed);
            if (since == 0)
            {
                s->raiseSince.store(now, std::memory_order_relaxed);
                s->lowerSince.store(0, std::memory_order_relaxed);
            }
            else if (now - since > kLevelStep)
            {
                s->raiseSince.store(0, std::memory_order_relaxed);
                s->lowerSince.store(0, std::memory_order_relaxed);
                SHAPER_LOG(s, RUX_LOG_DEBUG, kDrop, "%s Drop level set to %u", s->prefix,
                           s->dropLevel.fetch_add(1, std::memory_order_relaxed) + 1);
            }
        }
        else
        {
            s->raiseSince.store(0, std::memory_order_relaxed);
        }
    }

    bool queued = false;
    bool dropped = false;
    // Dropping at the feed is optional. NORM packets go by the drop level alone; LOW packets also
    // go when the NORM queue is older than their category allows, or when more than 500 ms are
    // queued and sending uses over 95 percent of the bandwidth. HIGH packets are not dropped here.
    if (s->config.feedDropEnabled)
    {
        const int32_t lvl = s->dropLevel.load(std::memory_order_relaxed);
        if (qi == kNorm)
            dropped = static_cast<int32_t>(cat) >= lvl;
        else if (qi == RUX_RATE_SHAPER_QUEUE_LOW)
            dropped = static_cast<int32_t>(cat) >= lvl || aDelayNorm > threshold ||
                      (pDelay > 500 && tx * 100 > 95ull * bandwidth);
        if (dropped)
            PACKET_LOG(s, srcId, qi, RUX_LOG_DEBUG, kDrop,
                       "%s Drop (feed): len %4u, seq# %u, srcId %u, category %u, prio %u, "
                       "dropLevel %u, p-delay %4u, a-delay %4u, thresh %u, avBw %4u, rxBr %u, "
                       "txBr %4u",
                       s->prefix, static_cast<uint32_t>(nBytes), seqNum, srcId, cat, qi, lvl,
                       pDelay, aDelayNorm, static_cast<uint32_t>(threshold), Kbps(bandwidth),
                       Kbps(rx), Kbps(tx));
    }
    bool lowFull = false;
    // Thins the queue the packet is headed for when NORM is too old and the predicted delay too
    // long, or when the ring is over 80 percent full. Categories from 2 up are erased, which cuts
    // the bytes to send at once; their slots come free only as they are released.
    if (!dropped && qi != RUX_RATE_SHAPER_QUEUE_LOW &&
        ((aDelayNorm > DropThreshold(s, 2) && pDelay > s->config.thinningDelay) || fill > 80))
    {
        const uint32_t erased = QueueEraseAttribute(s, qi, kAttrDropCategory, 2, nullptr);
        if (erased)
            SHAPER_LOG(s, RUX_LOG_DEBUG, kClean,
                       "%s Queue %u thinned, %u packets removed. p-delay %u -> %u, a-delay %u -> "
                       "%u  BR: av %4u, rx %4u, tx %4u, txInst %4u",
                       s->prefix, qi, erased, pDelay, PDelay(s, qi), aDelayNorm, ADelay(s, qi, now),
                       Kbps(bandwidth), Kbps(rx), Kbps(tx), Kbps(txInst));
    }
    else if (!dropped && qi == RUX_RATE_SHAPER_QUEUE_LOW)
    {
        // The LOW queue is not thinned: when it is full the new packet is refused.
        RuxMutexGuard guard(&q->buffer.mutex);
        lowFull = BufferFull(&q->buffer);
    }

    if (!dropped && !lowFull)
    {
        // The check for a free slot and the push share one lock, so the push cannot fail for want
        // of room.
        RuxMutexGuard guard(&q->buffer.mutex);
        const RuxRateShaperPacket entry = {packet, nBytes, rtpTs, dropCategory,
                                           now,    false,  srcId, seqNum};
        if (BufferFull(&q->buffer))
        {
            PACKET_LOG(s, srcId, qi, RUX_LOG_DEBUG, kDrop,
                       "%s Drop (overflow): len %4u, seq# %u, srcId %u, prio %u (p-delay %4u, "
                       "a-delay %4u) avBw %4u, rxBr %4u, txBr %4u",
                       s->prefix, static_cast<uint32_t>(nBytes), seqNum, srcId, qi, pDelay,
                       aDelayNorm, Kbps(bandwidth), Kbps(rx), Kbps(tx));
        }
        else
        {
            if (qi == kNorm && srcId < RUX_RATE_SHAPER_SEQ_SOURCES)
            {
                const uint16_t last = s->lastFedSeq[srcId];
                // For the log only; the packet is queued whatever its number. The cast makes 0 the
                // successor of 65535. As the table starts at zero, a source's first packet is
                // reported unless its number is 1.
                if (seqNum != static_cast<uint16_t>(last + 1))
                    SHAPER_LOG(s, RUX_LOG_DEBUG, kSeqNum,
                               "%s Sequence number misordered for src %u: prev %u, this %u",
                               s->prefix, srcId, last, seqNum);
                s->lastFedSeq[srcId] = seqNum;
            }
            QueuePush(s, qi, entry);
            queued = true;
            PACKET_LOG(s, srcId, qi, RUX_LOG_DEBUG, kFeed,
                       "%s Feed: len %4u, seq# %4u, srcId %3u, category %u, prio %u, packets %4u, "
                       "p-delay %4u, a-delay %4u  BR: av %4u, rx %4u, tx %4u, txInst %4u",
                       s->prefix, static_cast<uint32_t>(nBytes), seqNum, srcId, cat, qi,
                       static_cast<uint32_t>(QueueCount(q)), PDelay(s, qi), aDelayNorm,
                       Kbps(bandwidth), Kbps(rx), Kbps(tx), Kbps(txInst));
        }
    }
    UpdateQueueStats(s, qi, now);
    // After the push and outside the queue's mutex: a timer run that is just ending then either
    // sees the packet or has already cleared timerRunning. A refused packet may start the timer
    // too; that run goes idle if it finds nothing.
    StartTimerIfIdle(s, now);
    return queued;
}

// Returns at once: feeds are refused from now on, and the queued packets go to the drop callback
// on the next timer run. A second call changes nothing, so packets counted since the first stay
// counted.
void RuxRateShaperPause(RuxRateShaper* shaper)
{
    if (!shaper->enabled || shaper->stopped.load(std::memory_order_relaxed))
        return;
    shaper->stopped.store(true, std::memory_order_relaxed);
    shaper->droppedCount.store(0, std::memory_order_relaxed);
    shaper->congested.store(false, std::memory_order_relaxed);
}

// Besides clearing the counters and the drop level this lifts a pause or a stop, so feeding works
// again afterwards.
void RuxRateShaperResetStats(RuxRateShaper* shaper)
{
    if (!shaper->enabled)
        return;
    shaper->stopped.store(false, std::memory_order_relaxed);
    shaper->droppedCount.store(0, std::memory_order_relaxed);
    shaper->lowerSince.store(0, std::memory_order_relaxed);
    shaper->raiseSince.store(0, std::memory_order_relaxed);
    for (RuxRateShaperCategoryActivity& a : shaper->activity)
    {
        a.lastFeed.store(0, std::memory_order_relaxed);
        a.active.store(false, std::memory_order_relaxed);
    }
    shaper->dropLevel.store(kTopLevel, std::memory_order_relaxed);
    for (RuxRateShaperQueue& q : shaper->queues)
    {
        q.peakADelay.store(0, std::memory_order_relaxed);
        q.peakPDelay.store(0, std::memory_order_relaxed);
    }
}

// Unlike a pause, this stops the timer and hands the queued packets to the drop callback on the
// calling thread before it returns.
void RuxRateShaperStop(RuxRateShaper* shaper)
{
    if (!shaper->enabled)
        return;
    // Set before the timer is stopped, so that feeds are refused from here on.
    shaper->stopped.store(true, std::memory_order_relaxed);
    RuxTimerStop(&shaper->timer);
    {
        // The stopped timer will not clear this itself; a later restart of the shaper must be
        // able to start it again.
        RuxMutexGuard guard(&shaper->timerMutex);
        shaper->timerRunning = false;
        shaper->estimatedTime.store(0, std::memory_order_relaxed);
    }
    FlushAll(shaper, nullptr);
}

// Takes effect at the next packet of a run, or at the next wake-up in watch mode. With 0 the
// packets stay queued and nothing is sent.
void RuxRateShaperSetAvailableBandwidth(RuxRateShaper* shaper, uint32_t bitsPerSecond)
{
    if (shaper->enabled)
        shaper->availableBandwidth.store(bitsPerSecond, std::memory_order_relaxed);
}

uint32_t RuxRateShaperGetAvailableBandwidth(RuxRateShaper* shaper)
{
    return shaper->availableBandwidth.load(std::memory_order_relaxed);
}

// Applies the percentages kept at construction: 67 percent of a base of 1000 ms is 670 ms.
// Categories 0 and 1 keep their configured values.
void RuxRateShaperScaleThresholds(RuxRateShaper* shaper, uint64_t baseMs)
{
    if (!shaper->enabled)
        return;
    for (int i = 2; i < RUX_RATE_SHAPER_NUM_CATEGORIES; ++i)
        std::atomic_ref<uint64_t>(shaper->config.dropThreshold[i])
            .store(baseMs * static_cast<uint64_t>(shaper->dropPercent[i]) / 100,
                   std::memory_order_relaxed);
}

uint64_t RuxRateShaperGetDropThreshold(RuxRateShaper* shaper, uint32_t category)
{
    RUX_ASSERT(category < RUX_RATE_SHAPER_NUM_CATEGORIES);
    return DropThreshold(shaper, category);
}

int32_t RuxRateShaperGetDropLevel(RuxRateShaper* shaper)
{
    return shaper->dropLevel.load(std::memory_order_relaxed);
}

// Counts NORM packets dropped or found erased at release and the flushed packets of any queue.
// Packets refused by the feed, and LOW or HIGH packets dropped at release, are not in it.
uint32_t RuxRateShaperGetDroppedCount(RuxRateShaper* shaper)
{
    return shaper->droppedCount.load(std::memory_order_relaxed);
}

// Resets the level and both waits only; counters, activity and a pause stay as they are.
void RuxRateShaperResetDropLevel(RuxRateShaper* shaper)
{
    shaper->dropLevel.store(kTopLevel, std::memory_order_relaxed);
    shaper->lowerSince.store(0, std::memory_order_relaxed);
    shaper->raiseSince.store(0, std::memory_order_relaxed);
}

// Gives 0xFFFFFFFF when bytes are queued and the bandwidth is 0, so callers must not add to it
// unchecked.
uint32_t RuxRateShaperGetPredictedDelay(RuxRateShaper* shaper, uint32_t queueIndex)
{
    RUX_ASSERT(queueIndex < RUX_RATE_SHAPER_NUM_QUEUES);
    return shaper->enabled ? PDelay(shaper, queueIndex) : 0;
}

// Replaces whatever the slot of this type held. The state starts as not crossed and no call is
// made here: if the queue is already above the value, the next push or pop reports it.
void RuxRateShaperRegisterThreshold(RuxRateShaper* shaper, uint32_t type, uint64_t value,
                                    RuxRateShaperThresholdCallback callback, void* userData)
{
    if (!shaper->enabled)
        return;
    RUX_ASSERT(type < RUX_RATE_SHAPER_NUM_THRESHOLDS);
    // The mutex under which thresholds are checked, so no check sees a half-written slot.
    RuxMutexGuard guard(&shaper->queues[kNorm].buffer.mutex);
    shaper->thresholds[type] = {type, value, false, callback, userData};
    SHAPER_LOG(shaper, RUX_LOG_DEBUG, kThresh, "%s Threshold registered: type %u, value %u",
               shaper->prefix, type, static_cast<uint32_t>(value));
}

// RUX_RATE_SHAPER_NUM_THRESHOLDS as the type resets all slots, which is why the assertion allows
// it. The callbacks are not told.
void RuxRateShaperResetThreshold(RuxRateShaper* shaper, uint32_t type)
{
    if (!shaper->enabled)
        return;
    RUX_ASSERT(type <= RUX_RATE_SHAPER_NUM_THRESHOLDS);
    RuxMutexGuard guard(&shaper->queues[kNorm].buffer.mutex);
    for (uint32_t i = 0; i < RUX_RATE_SHAPER_NUM_THRESHOLDS; ++i)
        if (type == i || type == RUX_RATE_SHAPER_NUM_THRESHOLDS)
            ResetThresholdSlot(shaper, i);
}

// Measures against the value given here and needs no registered threshold.
bool RuxRateShaperIsThresholdReached(RuxRateShaper* shaper, uint32_t type, uint64_t value)
{
    if (!shaper->enabled)
        return false;
    RuxMutexGuard guard(&shaper->queues[kNorm].buffer.mutex);
    return ThresholdMeasure(shaper, type) >= value;
}

// Erases a source's packets above the protected category. With a protected timestamp, that frame
// and everything from the protected number on stay, so only older packets go. The entries reach
// the drop callback when released; the answer counts those newly erased.
uint32_t RuxRateShaperRemoveSource(RuxRateShaper* shaper, uint32_t queueIndex, uint32_t srcId,
                                   uint32_t protectedRtpTs, uint16_t protectedSeqNum,
                                   uint8_t protectedCategory)
{
    RuxRateShaper* s = shaper;
    if (!s->enabled || s->stopped.load(std::memory_order_relaxed))
        return 0;
    RUX_ASSERT(queueIndex <= RUX_RATE_SHAPER_QUEUE_ALL);
    const uint8_t lowestErased = static_cast<uint8_t>(protectedCategory + 1);
    uint32_t total = 0;
    for (uint32_t qi = 0; qi < RUX_RATE_SHAPER_NUM_QUEUES; ++qi)
    {
        if (queueIndex != RUX_RATE_SHAPER_QUEUE_ALL && queueIndex != qi)
            continue;
        RuxRateShaperQueue* q = &s->queues[qi];
        RuxMutexGuard guard(&q->buffer.mutex);
        if (QueueCount(q) == 0)
            continue;
        const uint64_t lenBefore = q->buffer.len.load(std::memory_order_relaxed);
        const uint32_t pBefore = PDelay(s, qi);
        uint32_t erased = 0;
        for (uint64_t i = q->buffer.read; i != q->buffer.write; i = (i + 1) % q->buffer.slotCount)
        {
            RuxRateShaperPacket* p = &q->buffer.slots[i];
            if (p->erased || p->srcId != srcId || p->dropCategory < lowestErased)
                continue;
            // The difference modulo 65536 is in the upper half when the packet comes earlier. With
            // 10 protected, 65530 gives 65520 and counts as before, while 12 gives 2 and does not.
            const bool beforeProtected =
                static_cast<uint16_t>(p->seqNum - protectedSeqNum) >= 32768;
            // A timestamp of 0 turns the frame protection off, and the category alone decides.
            if (protectedRtpTs != 0 && (p->rtpTs == protectedRtpTs || !beforeProtected))
                continue;
            EraseEntry(s, q, p, "SOURCE");
            ++erased;
        }
        // The line covers many packets, so the source half of the filter is passed with the
        // wildcard.
        if (erased && PacketFilterAccepts(0xFFFFFFFFu, qi))
            SHAPER_LOG(s, RUX_LOG_DEBUG, kClean,
                       "%s %u packets (src %u) removed from queue %u. Protected: rtpTs %u, "
                       "dropCat %u, seqNum %u. Size: %u -> %u, p-delay: %u -> %u",
                       s->prefix, erased, srcId, qi, protectedRtpTs, protectedCategory,
                       protectedSeqNum, static_cast<uint32_t>(lenBefore),
                       static_cast<uint32_t>(q->buffer.len.load(std::memory_order_relaxed)),
                       pBefore, PDelay(s, qi));
        total += erased;
    }
    return total;
}

// Erases all entries with this number in the queue, of any source, and not all but one of them.
uint32_t RuxRateShaperRemoveDuplicates(RuxRateShaper* shaper, uint32_t queueIndex, uint16_t seqNum)
{
    RuxRateShaper* s = shaper;
    if (!s->enabled)
        return 0;
    RUX_ASSERT(queueIndex < RUX_RATE_SHAPER_NUM_QUEUES);
    RuxRateShaperQueue* q = &s->queues[queueIndex];
    // Read without the mutex and used for the log only.
    const uint64_t lenBefore = q->buffer.len.load(std::memory_order_relaxed);
    const uint32_t pBefore = PDelay(s, queueIndex);
    uint64_t bytes = 0;
    const uint32_t erased = QueueEraseAttribute(s, queueIndex, kAttrSeqNum, seqNum, &bytes);
    if (erased && PacketFilterAccepts(0xFFFFFFFFu, queueIndex))
        SHAPER_LOG(s, RUX_LOG_DEBUG, kClean,
                   "%s: %u duplicated seq# %u removed from queue %u. Removed size: %u. Size: %u "
                   "--> %u, p-delay: %u --> %u",
                   s->prefix, erased, seqNum, queueIndex, static_cast<uint32_t>(bytes),
                   static_cast<uint32_t>(lenBefore),
                   static_cast<uint32_t>(q->buffer.len.load(std::memory_order_relaxed)), pBefore,
                   PDelay(s, queueIndex));
    return erased;
}

// Only leaves a note: the flush is done on the timer's thread by the next run that finds packets
// queued.
void RuxRateShaperRequestFlush(RuxRateShaper* shaper, uint32_t queueIndex)
{
    if (!shaper->enabled)
        return;
    RUX_ASSERT(queueIndex < RUX_RATE_SHAPER_NUM_QUEUES);
    shaper->queues[queueIndex].flushRequested.store(true, std::memory_order_relaxed);
}

uint32_t RuxRateShaperGetQueuePacketCount(RuxRateShaper* shaper, uint32_t queueIndex)
{
    RUX_ASSERT(queueIndex < RUX_RATE_SHAPER_NUM_QUEUES);
    return shaper->enabled ? static_cast<uint32_t>(QueueCount(&shaper->queues[queueIndex])) : 0;
}

// Answers the percentage and fills in whichever outputs are not null: 3 of 200 slots is 1 percent
// and 15 per mille. For a disabled or stopped shaper the answer is 0 and the outputs stay unset.
// Erased entries count as packets but not in bytes.
uint32_t RuxRateShaperGetQueueFill(RuxRateShaper* shaper, uint32_t queueIndex, uint32_t* perMille,
                                   uint32_t* packets, uint64_t* bytes)
{
    if (!shaper->enabled || shaper->stopped.load(std::memory_order_relaxed))
        return 0;
    RUX_ASSERT(queueIndex < RUX_RATE_SHAPER_NUM_QUEUES);
    RuxRateShaperQueue* q = &shaper->queues[queueIndex];
    RuxMutexGuard guard(&q->buffer.mutex);
    const uint64_t count = QueueCount(q);
    if (perMille)
        *perMille = static_cast<uint32_t>(count * 1000 / q->capacity);
    if (packets)
        *packets = static_cast<uint32_t>(count);
    if (bytes)
        *bytes = q->buffer.len.load(std::memory_order_relaxed);
    return static_cast<uint32_t>(count * 100 / q->capacity);
}

namespace
{
// The current delay of a kind, fed to its tracker, then read back as the kind asks.
uint32_t DelayOfKind(RuxRateShaper* s, RuxRateShaperQueue* q, uint32_t which, uint32_t kind,
                     uint32_t current, RuxTime time)
{
    // Without queue statistics the trackers were not built, so only the current value can be
    // given.
    if (!s->config.queueStatsEnabled)
        return current;
    RuxRateTracker* tracker = which == 0 ? &q->pDelayTracker : &q->aDelayTracker;
    const std::atomic<uint32_t>& peak = which == 0 ? q->peakPDelay : q->peakADelay;
    // Recorded first, so that the average and the maximum include the present moment.
    RuxRateTrackerUpdateWithTime(tracker, current, time);
    // 1 is the average and 2 the maximum over the tracker's second, 3 the peak since the last
    // reset, and anything else the current value.
    switch (kind)
    {
        case 1:
            return static_cast<uint32_t>(RuxRateTrackerGetAverage(tracker, time));
        case 2:
            return static_cast<uint32_t>(RuxRateTrackerGetMax(tracker, time));
        case 3:
            return peak.load(std::memory_order_relaxed);
        default:
            return current;
    }
}
}  // namespace

// For which, 0 asks for the predicted delay and 1 for the age of the oldest packet. An empty queue
// answers 0 for every kind, the peak included. The time must come from the monotonic clock that
// stamps the packets.
uint32_t RuxRateShaperGetQueueDelay(RuxRateShaper* shaper, uint32_t queueIndex, uint32_t which,
                                    uint32_t kind, RuxTime time)
{
    RuxRateShaper* s = shaper;
    if (!s->enabled || s->stopped.load(std::memory_order_relaxed))
        return 0;
    RUX_ASSERT(queueIndex < RUX_RATE_SHAPER_NUM_QUEUES);
    RuxRateShaperQueue* q = &s->queues[queueIndex];
    RuxMutexGuard guard(&q->buffer.mutex);
    if (q->capacity == 0 || QueueCount(q) == 0 || which > 1)
        return 0;
    const uint32_t current = which == 0 ? PDelay(s, queueIndex) : ADelay(s, queueIndex, time);
    return DelayOfKind(s, q, which, kind, current, time);
}

// droppedCount, delay and packets are written on every path, but dropLevel only when the queue
// holds packets and the request is valid, so the caller should give it a value beforehand.
void RuxRateShaperGetQueueStats(RuxRateShaper* shaper, uint32_t queueIndex, uint32_t which,
                                uint32_t kind, uint32_t* delay, uint32_t* packets,
                                uint32_t* droppedCount, int32_t* dropLevel)
{
    RuxRateShaper* s = shaper;
    *droppedCount = s->droppedCount.load(std::memory_order_relaxed);
    *delay = 0;
    *packets = 0;
    if (!s->enabled || s->stopped.load(std::memory_order_relaxed) || !s->config.queueStatsEnabled)
        return;
    RUX_ASSERT(queueIndex < RUX_RATE_SHAPER_NUM_QUEUES);
    RuxRateShaperQueue* q = &s->queues[queueIndex];
    RuxMutexGuard guard(&q->buffer.mutex);
    if (QueueCount(q) == 0)
        return;
    const RuxTime now = Now();
    uint32_t current = 0;
    if (which == 0)
    {
        // At zero bandwidth the predicted delay has no meaningful value; 0 is reported and no
        // sample is recorded.
        if (s->availableBandwidth.load(std::memory_order_relaxed) == 0)
            return;
        current = PDelay(s, queueIndex);
    }
    else if (which == 1)
        current = ADelay(s, queueIndex, now);
    else
        return;
    RuxRateTrackerUpdateWithTime(&q->framesTracker, q->frames.load(std::memory_order_relaxed), now);
    RuxRateTrackerUpdateWithTime(&q->packetsTracker, QueueCount(q), now);
    *delay = DelayOfKind(s, q, which, kind, current, now);
    *dropLevel = s->dropLevel.load(std::memory_order_relaxed);
    *packets = static_cast<uint32_t>(QueueCount(q));
}

// Builds the prefix of the log lines: a video shaper called abc gets "[Video] abc : ". Without a
// name the prefix is the label alone, and an earlier name and the named mark are kept.
void RuxRateShaperSetName(RuxRateShaper* shaper, const char* name, uint32_t kindIndex)
{
    if (!shaper->enabled)
        return;
    const char* label = kindIndex == RUX_RATE_SHAPER_KIND_VIDEO  ? "[Video]"
                        : kindIndex == RUX_RATE_SHAPER_KIND_DATA ? "[Data ]"
                                                                 : "[Unsupported]";
    RuxStrLCpy(shaper->label, label, sizeof shaper->label);
    RuxStrLCpy(shaper->prefix, label, sizeof shaper->prefix);
    shaper->kindIndex = kindIndex;
    if (name && name[0])
    {
        RuxStrLCpy(shaper->name, name, sizeof shaper->name);
        RuxSNPrintf(shaper->prefix, sizeof shaper->prefix, "%s %s : ", label, shaper->name);
        shaper->named = true;
    }
}

// Answers the whole log prefix, not the bare name. The text belongs to the shaper and changes with
// the next SetName.
const char* RuxRateShaperGetName(RuxRateShaper* shaper)
{
    return shaper->prefix;
}

bool RuxRateShaperIsNamed(RuxRateShaper* shaper)
{
    return shaper->named;
}

// Target of SHAPER_LOG. The level and category are checked again, as the function can also be
// called directly.
void RuxRateShaperLog_(RuxRateShaper* shaper, uint32_t level, RuxLogCategory category,
                       const char* format, ...)
{
    if (level < RUX_LOG_ERROR || level > RUX_LOG_DEBUG || !RuxLogIsEnabled(level, category))
        return;
    // The name and kind filters apply to named shapers only; lines of unnamed ones pass.
    if (shaper->named)
    {
        RuxPlainMutexGuard guard(&g_nameFilterMutex);
        // The filter matches anywhere in the name.
        if (g_nameFilter[0] && RuxStrCmp(g_nameFilter, "*") != 0 &&
            !RuxStrStr(shaper->name, g_nameFilter))
            return;
        const uint32_t kind = g_kindFilter.load(std::memory_order_relaxed);
        if (kind != RUX_RATE_SHAPER_KIND_ANY && kind != shaper->kindIndex)
            return;
    }
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    RuxVSNPrintf(text, sizeof text, format, arguments);
    va_end(arguments);
    // The source position passed on is the one of this function for all messages.
    RuxLogDo_(level, category, RUX_SOURCE_PATH, __LINE__, __func__, text);
}

// A null name means no name filter, and an interval of 0 keeps the present one. The settings are
// stored one after another, so a line logged meanwhile may meet a mix of old and new.
void RuxRateShaperSetLogFilter(const char* nameFilter, uint32_t kindFilter, int64_t sourceFilter,
                               uint32_t queueFilter, uint32_t statsIntervalMs)
{
    {
        RuxPlainMutexGuard guard(&g_nameFilterMutex);
        RuxStrLCpy(g_nameFilter, nameFilter ? nameFilter : "", sizeof g_nameFilter);
    }
    g_kindFilter.store(kindFilter, std::memory_order_relaxed);
    g_sourceFilter.store(sourceFilter, std::memory_order_relaxed);
    g_queueFilter.store(queueFilter, std::memory_order_relaxed);
    if (statsIntervalMs)
        g_statsIntervalMs.store(statsIntervalMs, std::memory_order_relaxed);
}

// The name buffer must hold at least as many bytes as g_nameFilter, 64, since that size is used
// for the copy.
void RuxRateShaperGetLogFilter(char* nameFilter, uint32_t* kindFilter, int64_t* sourceFilter,
                               uint32_t* queueFilter, uint32_t* statsIntervalMs)
{
    {
        RuxPlainMutexGuard guard(&g_nameFilterMutex);
        RuxStrLCpy(nameFilter, g_nameFilter, sizeof g_nameFilter);
    }
    *kindFilter = g_kindFilter.load(std::memory_order_relaxed);
    *sourceFilter = g_sourceFilter.load(std::memory_order_relaxed);
    *queueFilter = g_queueFilter.load(std::memory_order_relaxed);
    *statsIntervalMs = g_statsIntervalMs.load(std::memory_order_relaxed);
}

// A larger value means fewer wake-ups and larger bursts, because packets that fall due during the
// sleep go out together.
void RuxRateShaperSetMinimumTimerSleep(uint32_t ms)
{
    g_minTimerSleepMs.store(ms, std::memory_order_relaxed);
}

void RuxRateShaperSetTimerDelayWarning(uint32_t ms)
{
    g_timerDelayWarningMs.store(ms, std::memory_order_relaxed);
}

uint32_t RuxRateShaperGetTimerDelayWarning(void)
{
    return g_timerDelayWarningMs.load(std::memory_order_relaxed);
}

// Refuses a reversed range and anything above 255 ms, leaving the old range in force. Zero for
// both switches the jitter off.
bool RuxRateShaperSetTimerJitter(uint32_t lowerMs, uint32_t upperMs)
{
    if (upperMs < lowerMs || upperMs > 255)
        return false;
    g_jitterLowerMs.store(lowerMs, std::memory_order_relaxed);
    g_jitterUpperMs.store(upperMs, std::memory_order_relaxed);
    return true;
}

// Samples gathered so far are kept when the statistics are switched off or on.
void RuxRateShaperEnableDelayStats(bool enable)
{
    g_delayStatsEnabled.store(enable, std::memory_order_relaxed);
}

// Counts from the next print on; one already planned keeps its time. 0 turns printing off.
void RuxRateShaperSetDelayStatsInterval(uint32_t seconds)
{
    g_delayStatsIntervalS.store(seconds, std::memory_order_relaxed);
}

void RuxRateShaperClearDelayStats(void)
{
    RuxMutexGuard guard(&g_delayStatsMutex);
    g_delayStats = RuxRateShaperDelayStats{};
}

// The maximum since the last clear or the last periodic print, which also clears. 0 while the
// statistics are off.
uint32_t RuxRateShaperGetMaxTimerSkew(void)
{
    if (!g_delayStatsEnabled.load(std::memory_order_relaxed))
        return 0;
    RuxMutexGuard guard(&g_delayStatsMutex);
    return g_delayStats.timerSkew.maxMs;
}

uint32_t RuxRateShaperGetMaxQueueDelay(void)
{
    if (!g_delayStatsEnabled.load(std::memory_order_relaxed))
        return 0;
    RuxMutexGuard guard(&g_delayStatsMutex);
    return g_delayStats.queueDelay.maxMs;
}

bool RuxRateShaperGetDelayStats(RuxRateShaperDelayStats* stats)
{
    RUX_ASSERT(stats);
    if (!g_delayStatsEnabled.load(std::memory_order_relaxed))
        return false;
    RuxMutexGuard guard(&g_delayStatsMutex);
    *stats = g_delayStats;
    return true;
}

// Bucket widths double: below 4 ms is bucket 0, 4 to 7 is bucket 1, 8 to 15 is bucket 2. For 100
// ms the highest bit is 6, giving bucket 5, which covers 64 to 127. The last bucket takes
// everything beyond.
uint32_t RuxRateShaperDelayBucket(uint64_t ms)
{
    if (ms < 4)
        return 0;
    uint32_t log2 = 0;
    while (ms >> (log2 + 1)) ++log2;
    const uint32_t bucket = log2 - 1;
    return bucket < RUX_RATE_SHAPER_DELAY_BUCKETS ? bucket : RUX_RATE_SHAPER_DELAY_BUCKETS - 1;
}

void RuxRateShaperDelayStatsAdd(RuxRateShaperDelayHistogram* histogram, uint64_t ms)
{
    ++histogram->buckets[RuxRateShaperDelayBucket(ms)];
    ++histogram->total;
    // The bucket comes from the full value; only the stored maximum is limited to 32 bits.
    const uint32_t clipped = ms > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(ms);
    if (clipped > histogram->maxMs)
        histogram->maxMs = clipped;
}

// Appends one line per bucket with its share in each histogram. At the first failed append it
// answers false, and the text keeps what was added before.
bool RuxRateShaperDelayStatsFormat(const RuxRateShaperDelayStats* stats, RuxString* text)
{
    // The order must match the headings in the first line.
    const RuxRateShaperDelayHistogram* columns[] = {&stats->queueDelay, &stats->timerSkew,
                                                    &stats->sendTime};
    if (!RuxStringAppendFormatted(text, "\n    range  \t  %s\t  %s\t  %s\n", "txQueue", "tmrSkew",
                                  "sendCb"))
        return false;
    for (uint32_t k = 0; k < RUX_RATE_SHAPER_DELAY_BUCKETS; ++k)
    {
        uint32_t hundredths[3];
        // Shares are kept in hundredths of a percent to avoid floating point: 1 of 3 gives 3333,
        // printed as 33.33%. They are cut off, so a column may add up to less than 100. An empty
        // histogram gives zeros instead of a division by zero.
        for (int c = 0; c < 3; ++c)
            hundredths[c] =
                columns[c]->total
                    ? static_cast<uint32_t>(columns[c]->buckets[k] * 10000 / columns[c]->total)
                    : 0;
        // 2 << k is the lower bound of bucket k, 4 for k = 1 and 8 for k = 2; bucket 0 starts at 0
        // and needs its own case.
        if (!RuxStringAppendFormatted(text, "%5u+ ms:\t %3u.%02u%%\t %3u.%02u%%\t %3u.%02u%%\n",
                                      k ? 2u << k : 0u, hundredths[0] / 100, hundredths[0] % 100,
                                      hundredths[1] / 100, hundredths[1] % 100, hundredths[2] / 100,
                                      hundredths[2] % 100))
            return false;
    }
    return true;
}
