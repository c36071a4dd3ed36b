#pragma once
// Transmit rate shaper: paces the outgoing RTP packets of one media kind so that they leave at
// the available bandwidth instead of in bursts, and sheds load when the network cannot carry what
// the encoder produces.
//
// The sender feeds every packet into one of three priority queues (0 LOW, 1 NORM, 2 HIGH); a timer
// releases packets from the highest non-empty queue to the send callback as fast as the available
// bit rate allows. Packets of a drop category at or above the drop level, or older than their
// category's threshold, go to the drop callback instead. The drop level falls one step per 250 ms
// while the highest active category keeps being dropped for delay (never below 2) and rises one
// step per 250 ms while the NORM queue's age stays below the threshold of the current level.
// Categories 0 and 1 are dropped only by a flush.
//
// Ownership: the owner provides the shaper's storage. Queues (capacity + 1 slots each) and
// trackers come from the allocator given at construction; feeding and releasing allocate nothing
// from it. A packet whose feed answers true belongs to the shaper until it is handed to the send
// callback (which then owns it, whatever it answers) or to the drop callback.
//
// Threads: feeds come from any thread; releases, drops and flushes run on a thread of the timer
// manager given at construction. Each queue has its own mutex. The callbacks are called with no
// shaper lock held; a threshold callback runs under the NORM queue's mutex and may read the
// shaper. A send or drop callback may destruct the shaper: the timer run then returns without
// touching it. Destruct from another thread waits for a running timer callback.
//
// Logging goes through RuxRateShaperLog_, which prefixes every message with the shaper's name
// and applies the module-wide filters; the ten categories are registered by
// RuxRateShaperInitialize.

#include <atomic>

#include "RuxAllocator.h"
#include "RuxLog.h"
#include "RuxMutex.h"
#include "RuxRateTracker.h"
#include "RuxTime.h"
#include "RuxTimer.h"
#include "RuxTypes.h"

#define RUX_RATE_SHAPER_NUM_QUEUES 3
#define RUX_RATE_SHAPER_NUM_CATEGORIES 8
#define RUX_RATE_SHAPER_NUM_THRESHOLDS 3
#define RUX_RATE_SHAPER_SEQ_SOURCES 1024

enum
{
    RUX_RATE_SHAPER_QUEUE_LOW = 0,
    RUX_RATE_SHAPER_QUEUE_NORM = 1,
    RUX_RATE_SHAPER_QUEUE_HIGH = 2,
    RUX_RATE_SHAPER_QUEUE_ALL = 3,
};

// Threshold types: what of the NORM queue is measured.
enum
{
    RUX_RATE_SHAPER_THRESHOLD_BYTES = 0,
    RUX_RATE_SHAPER_THRESHOLD_FRAMES = 1,
    RUX_RATE_SHAPER_THRESHOLD_FILL = 2,
};

// Kind indices of the name prefix.
enum
{
    RUX_RATE_SHAPER_KIND_VIDEO = 0,
    RUX_RATE_SHAPER_KIND_DATA = 2,
    RUX_RATE_SHAPER_KIND_ANY = 5,
};

struct RuxRateShaperConfig
{
    uint64_t queueCapacity;  // packets per queue; 0 makes a disabled shaper
    uint64_t dropThreshold[RUX_RATE_SHAPER_NUM_CATEGORIES];  // ms of age; the largest means never
    bool feedDropEnabled;                                    // drop already at feed
    uint64_t minQueuedFrames;  // delay drops at release only with at least this many frames
    uint32_t thinningDelay;    // predicted delay (ms) above which a queue is thinned at feed
    bool queueStatsEnabled;    // keep the per-queue statistics trackers
};

// True when the packet was sent; the packet belongs to the callback either way.
typedef bool (*RuxRateShaperSendCallback)(void* userData, void* packet, uint32_t queueIndex,
                                          uint32_t rtpTs);
// Receives every packet the shaper gives up after queuing it, so that the owner can free it.
typedef void (*RuxRateShaperDropCallback)(void* userData, void* packet);
typedef void (*RuxRateShaperThresholdCallback)(void* userData, uint32_t type, bool crossed);

struct RuxRateShaperPacket
{
    void* packet;
    uint64_t nBytes;  // 0 once erased
    uint32_t rtpTs;   // equal timestamps in a row form one frame
    uint8_t dropCategory;
    RuxTime enqueueTime;
    bool erased;  // out of the accounting, still in the ring until released
    uint32_t srcId;
    uint16_t seqNum;
};

// Ring of capacity + 1 slots: full when the write position is one behind the read position.
struct RuxRateShaperPacketBuffer
{
    RuxRateShaperPacket* slots;
    uint64_t slotCount;
    uint64_t read;
    uint64_t write;
    RuxMutex mutex;
    RuxAllocator* allocator;
    // Sum of nBytes of the queued entries; read without the mutex for the predicted delay.
    std::atomic<uint64_t> len;
    std::atomic<uint64_t> count;  // entries, read without the mutex by the timer run
};

struct RuxRateShaperQueue
{
    RuxRateShaperPacketBuffer buffer;
    uint64_t capacity;
    std::atomic<uint64_t> frames;  // changed under the mutex, read without it by the timer run
    uint32_t queueIndex;
    RuxRateShaperPacket* oldest;      // head entry, null when empty
    RuxRateShaperPacket* newest;      // last pushed entry, null when empty
    std::atomic<RuxTime> oldestTime;  // enqueueTime of the head, 0 when empty
    std::atomic<bool> flushRequested;
    bool constructed;
    // Statistics (with queueStatsEnabled): predicted delay, actual delay, frames, packets.
    RuxRateTracker pDelayTracker;
    RuxRateTracker aDelayTracker;
    RuxRateTracker framesTracker;
    RuxRateTracker packetsTracker;
    std::atomic<uint32_t> peakADelay;
    std::atomic<uint32_t> peakPDelay;
};

struct RuxRateShaperThreshold
{
    uint32_t type;
    uint64_t value;
    bool crossed;
    RuxRateShaperThresholdCallback callback;  // null when disarmed
    void* userData;
};

struct RuxRateShaperCategoryActivity
{
    std::atomic<RuxTime> lastFeed;
    std::atomic<bool> active;
};

struct RuxRateShaper
{
    RuxRateShaperQueue queues[RUX_RATE_SHAPER_NUM_QUEUES];
    RuxRateShaperSendCallback sendCallback;
    RuxRateShaperDropCallback dropCallback;
    void* userData;
    RuxTimer timer;
    RuxTime lastSendTime;
    RuxMutex flushMutex;
    RuxMutex timerMutex;  // guards timerRunning
    bool timerRunning;
    // Read across threads without a lock: relaxed atomics.
    std::atomic<uint32_t> availableBandwidth;
    std::atomic<uint32_t> droppedCount;
    std::atomic<bool> stopped;
    std::atomic<int32_t> dropLevel;  // 2..8
    std::atomic<RuxTime> lowerSince;
    std::atomic<RuxTime> raiseSince;
    std::atomic<bool> congested;
    std::atomic<RuxTime> estimatedTime;  // when the next release was due; 0 when idle
    std::atomic<bool*> destructedFlag;   // on the stack of a running timer callback
    RuxRateShaperConfig config;
    RuxTime scheduledTime;
    bool watch;
    RuxTime lastStatsTime;
    RuxRateTracker rxTracker;      // bits fed, 2 s
    RuxRateTracker txTracker;      // bits sent, 1 s
    RuxRateTracker txInstTracker;  // bits sent, 60 ms
    bool enabled;
    uint64_t maxBurst;
    uint64_t burstBytes;
    RuxRateShaperCategoryActivity activity[RUX_RATE_SHAPER_NUM_CATEGORIES];
    uint32_t kindIndex;
    char label[16];
    char name[64];
    char prefix[128];
    bool named;
    uint16_t lastFedSeq[RUX_RATE_SHAPER_SEQ_SOURCES];                   // NORM
    uint16_t lastSentSeq[RUX_RATE_SHAPER_SEQ_SOURCES];                  // NORM and HIGH
    RuxRateShaperThreshold thresholds[RUX_RATE_SHAPER_NUM_THRESHOLDS];  // under the NORM mutex
    int64_t dropPercent[RUX_RATE_SHAPER_NUM_CATEGORIES];
    RuxAllocator* allocator;
};

// ---- Module ----
bool RuxRateShaperInitialize(void);
void RuxRateShaperUninitialize(void);

// ---- Life cycle ----
// A config with queueCapacity 0 gives a disabled shaper: every operation is a no-op or answers 0.
// Null on failure, with nothing left allocated.
RuxRateShaper* RuxRateShaperConstruct(RuxRateShaper* shaper, const RuxRateShaperConfig* config,
                                      RuxTimerManager* timerManager, void* userData,
                                      RuxRateShaperSendCallback sendCallback,
                                      RuxRateShaperDropCallback dropCallback,
                                      RuxAllocator* allocator);
// Hands every queued packet to the drop callback and frees everything. May be called from a send
// or drop callback of the shaper.
void RuxRateShaperDestruct(RuxRateShaper* shaper);

// ---- Feeding and control ----
// True when the packet was queued; false when it was refused or dropped (the caller keeps it).
bool RuxRateShaperFeed(RuxRateShaper* shaper, void* packet, uint64_t nBytes, uint32_t rtpTs,
                       uint16_t seqNum, uint32_t queueIndex, uint8_t dropCategory, uint32_t srcId);
// Refuses feeds from now on; the next timer run hands the queued packets to the drop callback.
void RuxRateShaperPause(RuxRateShaper* shaper);
// Accepts feeds again and restarts the statistics and the drop level.
void RuxRateShaperResetStats(RuxRateShaper* shaper);
// Refuses feeds, stops the timer and hands the queued packets to the drop callback at once.
void RuxRateShaperStop(RuxRateShaper* shaper);
void RuxRateShaperSetAvailableBandwidth(RuxRateShaper* shaper, uint32_t bitsPerSecond);
uint32_t RuxRateShaperGetAvailableBandwidth(RuxRateShaper* shaper);
// dropThreshold of categories 2..7 := base × their share of category 7's threshold at
// construction.
void RuxRateShaperScaleThresholds(RuxRateShaper* shaper, uint64_t baseMs);
uint64_t RuxRateShaperGetDropThreshold(RuxRateShaper* shaper, uint32_t category);
int32_t RuxRateShaperGetDropLevel(RuxRateShaper* shaper);
uint32_t RuxRateShaperGetDroppedCount(RuxRateShaper* shaper);
void RuxRateShaperResetDropLevel(RuxRateShaper* shaper);
// Predicted delay (ms) of the queue and every queue above it at the available bandwidth;
// 0xFFFFFFFF while the bandwidth is 0.
uint32_t RuxRateShaperGetPredictedDelay(RuxRateShaper* shaper, uint32_t queueIndex);

// ---- Thresholds on the NORM queue ----
void RuxRateShaperRegisterThreshold(RuxRateShaper* shaper, uint32_t type, uint64_t value,
                                    RuxRateShaperThresholdCallback callback, void* userData);
// type 3 disarms all.
void RuxRateShaperResetThreshold(RuxRateShaper* shaper, uint32_t type);
bool RuxRateShaperIsThresholdReached(RuxRateShaper* shaper, uint32_t type, uint64_t value);

// ---- Queue maintenance ----
// Erases the source's entries of a category above protectedCategory from the queue (3: all
// three); with a non-zero protected timestamp only entries of another timestamp whose sequence
// number comes before the protected one. Answers the number erased. Erased entries reach the drop
// callback when they come to the head.
uint32_t RuxRateShaperRemoveSource(RuxRateShaper* shaper, uint32_t queueIndex, uint32_t srcId,
                                   uint32_t protectedRtpTs, uint16_t protectedSeqNum,
                                   uint8_t protectedCategory);
uint32_t RuxRateShaperRemoveDuplicates(RuxRateShaper* shaper, uint32_t queueIndex, uint16_t seqNum);
// The next timer run hands the queue's packets to the drop callback.
void RuxRateShaperRequestFlush(RuxRateShaper* shaper, uint32_t queueIndex);

// ---- Queue statistics (queue index 0..2) ----
uint32_t RuxRateShaperGetQueuePacketCount(RuxRateShaper* shaper, uint32_t queueIndex);
// Fill percent; the outputs (may be null) get per mille, packets and bytes. 0 with the outputs
// untouched when the shaper is disabled or stopped.
uint32_t RuxRateShaperGetQueueFill(RuxRateShaper* shaper, uint32_t queueIndex, uint32_t* perMille,
                                   uint32_t* packets, uint64_t* bytes);
// which: 0 predicted, 1 actual; kind: 0 current, 1 average, 2 maximum, 3 peak.
uint32_t RuxRateShaperGetQueueDelay(RuxRateShaper* shaper, uint32_t queueIndex, uint32_t which,
                                    uint32_t kind, RuxTime time);
void RuxRateShaperGetQueueStats(RuxRateShaper* shaper, uint32_t queueIndex, uint32_t which,
                                uint32_t kind, uint32_t* delay, uint32_t* packets,
                                uint32_t* droppedCount, int32_t* dropLevel);

// ---- Names and module-wide log filters ----
void RuxRateShaperSetName(RuxRateShaper* shaper, const char* name, uint32_t kindIndex);
const char* RuxRateShaperGetName(RuxRateShaper* shaper);
bool RuxRateShaperIsNamed(RuxRateShaper* shaper);
void RuxRateShaperLog_(RuxRateShaper* shaper, uint32_t level, RuxLogCategory category,
                       const char* format, ...) __attribute__((format(printf, 4, 5)));
// The statistics interval changes only when non-zero.
void RuxRateShaperSetLogFilter(const char* nameFilter, uint32_t kindFilter, int64_t sourceFilter,
                               uint32_t queueFilter, uint32_t statsIntervalMs);
// nameFilter receives up to 64 bytes.
void RuxRateShaperGetLogFilter(char* nameFilter, uint32_t* kindFilter, int64_t* sourceFilter,
                               uint32_t* queueFilter, uint32_t* statsIntervalMs);

// ---- Module-wide timer settings ----
void RuxRateShaperSetMinimumTimerSleep(uint32_t ms);
void RuxRateShaperSetTimerDelayWarning(uint32_t ms);
uint32_t RuxRateShaperGetTimerDelayWarning(void);
// Refused (false) when upper < lower; the upper bound is at most 255 ms.
bool RuxRateShaperSetTimerJitter(uint32_t lowerMs, uint32_t upperMs);

// ---- Delay statistics (shared by all shapers) ----
#define RUX_RATE_SHAPER_DELAY_BUCKETS 12
struct RuxRateShaperDelayHistogram
{
    uint64_t buckets[RUX_RATE_SHAPER_DELAY_BUCKETS];
    uint64_t total;
    uint32_t maxMs;
};
struct RuxRateShaperDelayStats
{
    RuxRateShaperDelayHistogram timerSkew;   // "tmrSkew": timer lateness
    RuxRateShaperDelayHistogram queueDelay;  // "txQueue": age of sent packets
    RuxRateShaperDelayHistogram sendTime;    // "sendCb": duration of one release
};
void RuxRateShaperEnableDelayStats(bool enable);
void RuxRateShaperSetDelayStatsInterval(uint32_t seconds);
void RuxRateShaperClearDelayStats(void);
uint32_t RuxRateShaperGetMaxTimerSkew(void);
uint32_t RuxRateShaperGetMaxQueueDelay(void);
// False while delay statistics are off.
bool RuxRateShaperGetDelayStats(RuxRateShaperDelayStats* stats);
// Bucket of a value in ms: 0 below 4, else floor(log2 v) - 1, at most 11.
uint32_t RuxRateShaperDelayBucket(uint64_t ms);
// Adds one sample to a histogram (test seam of the timer run's accounting).
void RuxRateShaperDelayStatsAdd(RuxRateShaperDelayHistogram* histogram, uint64_t ms);
// Appends the printed table of a block to text (percentages of each histogram's total).
struct RuxString;
bool RuxRateShaperDelayStatsFormat(const RuxRateShaperDelayStats* stats, RuxString* text);
