#pragma once
// What the parts of the SVC decoder share: the receive cache and its window (RuxSvcDecoder.cpp),
// the decodability checks (RuxSvcDecoderChecks.cpp), the scan and decode dispatch
// (RuxSvcDecoderDispatch.cpp) and the layer state and display (RuxSvcDecoderLayers.cpp).
// Everything here runs with the decoder's `lock` held unless it says otherwise.

#include <cstdarg>

#include "RuxLog.h"
#include "RuxSvcDecoder.h"

namespace rux::svcdecoder
{
// ---- Serial arithmetic ----

inline bool SeqLess(uint16_t a, uint16_t b)
{
    return (static_cast<uint16_t>(a - b) & 0x8000u) != 0;
}
inline uint16_t SeqMin(uint16_t a, uint16_t b)
{
    return SeqLess(a, b) ? a : b;
}
// The 16-bit distance from a forward to b.
inline uint16_t SeqDistance(uint16_t a, uint16_t b)
{
    return static_cast<uint16_t>(b - a);
}
inline bool TimestampLess(uint32_t a, uint32_t b)
{
    return ((a - b) & 0x80000000u) != 0;
}

// A timestamp as the messages print it (%lu).
inline unsigned long Ts(uint32_t ts)
{
    return static_cast<unsigned long>(ts);
}

// ---- The decoder's lock ----

// Holds `lock` for a scope and keeps the depth, so the decode call can let go of it completely.
class Lock
{
public:
    explicit Lock(RuxSvcDecoder* d) : d_(d) { Take(d_); }
    ~Lock()
    {
        if (held_)
            Drop(d_);
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    // Lets go before a call that must not run under the lock (posting the idle semaphore).
    void Unlock()
    {
        held_ = false;
        Drop(d_);
    }
    static void Take(RuxSvcDecoder* d)
    {
        RuxMutexLock(&d->lock);
        ++d->lockDepth;
    }
    static void Drop(RuxSvcDecoder* d)
    {
        --d->lockDepth;
        RuxMutexUnlock(&d->lock);
    }

private:
    RuxSvcDecoder* d_;
    bool held_ = true;
};

// Releases every level of `lock` the calling thread holds for a scope and takes them back.
class Unlocked
{
public:
    explicit Unlocked(RuxSvcDecoder* d) : d_(d), depth_(d->lockDepth)
    {
        for (uint32_t i = 0; i < depth_; ++i) Lock::Drop(d_);
    }
    ~Unlocked()
    {
        for (uint32_t i = 0; i < depth_; ++i) Lock::Take(d_);
    }
    Unlocked(const Unlocked&) = delete;
    Unlocked& operator=(const Unlocked&) = delete;

private:
    RuxSvcDecoder* d_;
    uint32_t depth_;
};

// ---- Logging ----

RuxLogCategory LogCategory(void);
#define RUX_SVC_LOG(level, ...) RUX_LOG((level), ::rux::svcdecoder::LogCategory(), __VA_ARGS__)

// The layer letter of a dependency id: 'L' for 0, 'R' + n above, '*' for 255.
char LayerLetter(uint8_t dLevel);
// 'I' for an intra part, else the temporal level's digit.
char LevelLetter(const RuxSvcDecoderCacheEntry* e);
// 'I' for RUX_SVC_DECODER_NEED_INTRA, else the digit.
char NeededLetter(uint32_t tLayerNeeded);
// "Not decoding %c%c packet seq %d ts %lu length %lu from source %u: " followed by the reason.
void LogNotDecoding(RuxSvcDecoder* d, const RuxSvcDecoderCacheEntry* e, uint32_t level,
                    const char* reasonFormat, ...) __attribute__((format(printf, 4, 5)));

// ---- Cache ----

inline size_t GetCacheSize(const RuxSvcDecoder*)
{
    return RUX_SVC_DECODER_CACHE_SIZE;
}
RuxSvcDecoderCacheEntry* GetCacheEntry(RuxSvcDecoder* d, uint16_t seq);
// The entry of seq when it is valid and holds seq, else null.
RuxSvcDecoderCacheEntry* GetHeldEntry(RuxSvcDecoder* d, uint16_t seq);
bool CacheEntryHasPayload(const RuxSvcDecoderCacheEntry* e);
void CacheEntryClearPayload(RuxSvcDecoderCacheEntry* e);
size_t CacheEntryLength(const RuxSvcDecoderCacheEntry* e);
// Clears the bytes of every valid older entry (they stay valid, so retransmissions are known).
void ClearCacheBefore(RuxSvcDecoder* d, uint16_t seq);

// ---- Intra requests and reset ----

// Sends a FIR unless a received intra packet still awaits validation.
void RequestIntra(RuxSvcDecoder* d);
void DecoderReset(RuxSvcDecoder* d);
// True when ts looks newer than the newest received timestamp: such a picture or entry can only
// come from crafted timestamps or an earlier generation, and is treated as stale.
bool IsStaleTimestamp(const RuxSvcDecoder* d, uint32_t ts);

// ---- Process-wide settings (plug-in module) ----

bool SettingDropAllPackets(void);
RuxTime SettingMaxPacketAge(uint32_t tLevel);
bool SettingMultipleConcealment(void);

// ---- Checks (RuxSvcDecoderChecks.cpp) ----

// The position of (dLevel, qLevel) in row tId of the layer table, or -1.
int32_t FindSLayer(const RuxSvcDecoder* d, uint32_t tId, uint8_t dLevel, uint8_t qLevel);
// -1 when tId has no row, else the row's count capped at maxSLayers.
int32_t GetNumSLayersForTId(const RuxSvcDecoder* d, uint32_t tId);
// True when the scan goes on with seq + 1.
bool ProcessCachedPacket(RuxSvcDecoder* d, uint16_t seq);
struct FirstFragment
{
    bool found;
    uint16_t first;
    bool error;
};
FirstFragment FindFirstFragment(RuxSvcDecoder* d, const RuxSvcDecoderCacheEntry* e);
bool CheckFragmentation(RuxSvcDecoder* d, const RuxSvcDecoderCacheEntry* e, uint16_t* lastSeq,
                        uint64_t* reassemblySize);
bool CheckCurrentDecode(RuxSvcDecoder* d, const RuxSvcDecoderCacheEntry* e, bool* isLateTl0);
bool CheckTl0Index(RuxSvcDecoder* d, const RuxSvcDecoderCacheEntry* e);
bool CheckPacketAge(RuxSvcDecoder* d, RuxSvcDecoderCacheEntry* e);
bool CheckTLayer(RuxSvcDecoder* d, RuxSvcDecoderCacheEntry* e);
bool CheckDQLayer(RuxSvcDecoder* d, const RuxSvcDecoderCacheEntry* e, bool* isLateTl0);
bool CheckIntra(RuxSvcDecoder* d, const RuxSvcDecoderCacheEntry* e);

// ---- Scan and dispatch (RuxSvcDecoderDispatch.cpp) ----

void ProcessCachedPackets(RuxSvcDecoder* d, const RuxSvcDecoderCacheEntry* e, uint16_t start,
                          bool isNew);
bool DispatchToDecoder(RuxSvcDecoder* d, RuxSvcDecoderCacheEntry* e, bool isLateTl0,
                       uint16_t lastSeq, uint64_t reassemblySize);
// Waits (outside the lock) until no dispatch and no decode is outstanding; afterwards decode
// tasks end without decoding.
void StopDispatching(RuxSvcDecoder* d);
// Posts idleSemaphore when stopping and nothing is outstanding; call after `lock` was released,
// with the answer of IdleAfterStop taken under it.
bool IdleAfterStop(const RuxSvcDecoder* d);

// ---- Layer state and display (RuxSvcDecoderLayers.cpp) ----

// After a successful decode of nal (isVcl: a single VCL NAL unit) with layersComplete layers of
// the picture complete. Updates the layer state and, when the frame is complete, displays it.
bool RuxSvcDecoderOnDecoded_(RuxSvcDecoder* d, const RuxSvcDecoderCacheEntry* e,
                             const RuxDataBuffer* nal, bool isVcl, bool isLateTl0,
                             int32_t layersComplete);
// Delivers the current frame's picture, or drops it; clears the pending frame either way.
void RuxSvcDecoderDisplayOrResetCurrentFrame_(RuxSvcDecoder* d);
// Rebuilds the layer table and the TL0 layer list from the decoder's latest scalability
// information and layers-not-present list.
void UpdateLayerInfo(RuxSvcDecoder* d);
struct DisplayDecision
{
    bool display;
    uint64_t rate;  // measured display clock rate; all ones for an interpolated picture
};
// The display rules for one decoded picture at monotonic time now; updates the clock-rate
// tracker and the count of too-fast frames.
DisplayDecision DisplayCurrentFrame(RuxSvcDecoder* d, const RuxH264DecodedImageInfo* info,
                                    RuxTime now);
}  // namespace rux::svcdecoder
