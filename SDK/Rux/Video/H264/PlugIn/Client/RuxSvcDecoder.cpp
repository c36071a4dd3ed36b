/*
 * Receives RTP packets of an H.264 or H.264 SVC stream, checks their shape, files them by sequence
 * number in a ring of cache slots and hands each result on to the decoding scan.
 * RuxSvcDecoderProcessPacket runs on the receiving thread: it copies the packet into a record and
 * queues it on the shared thread pool or, failing that, on the decoder's own.
 * ProcessReceivedPacket then works on the record under the decoder's lock, through
 * ValidateAndCache, UpdateCachePosition, ScanStart and ProcessCachedPackets. Both sides share the
 * pending counters, changed under the lock, and the spare record slots, changed by atomic
 * operations. Construction builds members in a fixed order that Unbuild reverses, and destruction
 * stops dispatching before it frees anything.
 */
#include "RuxSvcDecoder.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "RuxAssert.h"
#include "RuxH264Rtp.h"
#include "RuxH264SvcRtp.h"
#include "RuxMediaPayload.h"
#include "RuxRtpHeader.h"
#include "RuxSource.h"
#include "RuxString.h"
#include "RuxSvcDecoderInternal.h"

using namespace rux::svcdecoder;

namespace
{
constexpr uint32_t kClockRate = 90000;
// 60 s at 90 kHz: a larger step either way is a sender restart.
constexpr uint32_t kMaxTimestampJump = 5400000;
// How far after the held jumped packet the one that follows it may lie, and how often a jump may
// reset the decoder.
constexpr uint32_t kMaxJumpFollow = 100;
constexpr RuxTime kJumpResetInterval = 1000000000;
constexpr uint8_t kMaxTemporalLevel = 7;
constexpr size_t kPoolQueue = 256;
constexpr uint64_t kClockRateHistory = 8;

// What the receiving thread hands to the dispatcher.
struct ReceivedPacket
{
    // The pool passes its task a single pointer, so the record carries the decoder with it. The
    // header and media are copies the record owns; FreeReceivedPacket must destruct them before
    // the storage is used again.
    RuxSvcDecoder* d;
    RuxRtpHeader header;
    RuxMediaPayload media;
    RuxTime receiveTime;
    // Decided once on the receiving thread and kept, so that the increment of pendingIntraPackets
    // there and the decrement in ProcessReceivedPacket always agree.
    bool isIntra;
};

// What the payload check learns of a packet.
struct PayloadShape
{
    // The defaults stand for a packet that carries no PACSI fields. 0xFFFF and 255 are also what
    // an empty cache entry holds, and they count only when haveYFlag is set.
    uint32_t packetType = 0;
    bool haveYFlag = false;
    bool layerStart = false;
    bool layerEnd = false;
    uint16_t idrPicId = 0xFFFF;
    uint8_t tl0PicIdx = 255;
    bool fuStartBit = false;
    bool fuEndBit = false;
};

// Null when the media has no packet description. Both callers test for that and report it as an
// error.
RuxDataBuffer* PacketBytes(RuxMediaPayload* media)
{
    RuxMediaDescription* description =
        RuxMediaPayloadGetDescription(media, RUX_MEDIA_PAYLOAD_KEY_PKT);
    return description ? RuxMediaDescriptionGetDataBuffer(description) : nullptr;
}

// ---- The default calls into the embedded decoder ----

uint32_t RealDecode(void*, RuxH264Decoder* decoder, const uint8_t* nal, size_t size,
                    uint8_t refPath, uint32_t timestamp, uint32_t* layersComplete)
{
    return RuxH264DecoderDecode(decoder, nal, size, refPath, timestamp, layersComplete);
}
uint32_t RealAbandonPicture(void*, RuxH264Decoder* decoder)
{
    return RuxH264DecoderResetCurrentFrame(decoder);
}
uint32_t RealSetNumSLyrsToDecode(void*, RuxH264Decoder* decoder, uint32_t count, uint32_t mode)
{
    return RuxH264DecoderSetNumSLyrsToDecode(decoder, count, mode);
}
uint32_t RealGetYuv420Image(void*, RuxH264Decoder* decoder, uint32_t layer, RuxYuv420Image* image,
                            RuxH264DecodedImageInfo* info, uint8_t* more)
{
    return RuxH264DecoderGetYuv420Image(decoder, layer, image, info, more);
}
uint32_t RealGetSLyrCropOffsets(void*, RuxH264Decoder* decoder, uint32_t layer, uint16_t* left,
                                uint16_t* right, uint16_t* top, uint16_t* bottom)
{
    return RuxH264DecoderGetSLyrCropOffsets(decoder, layer, left, right, top, bottom);
}
uint32_t RealGetSLyrWidth(void*, RuxH264Decoder* decoder, uint32_t layer)
{
    return RuxH264DecoderGetSLyrWidth(decoder, layer);
}
uint32_t RealGetSLyrHeight(void*, RuxH264Decoder* decoder, uint32_t layer)
{
    return RuxH264DecoderGetSLyrHeight(decoder, layer);
}
uint32_t RealGetSampleAspectRatio(void*, RuxH264Decoder* decoder, uint32_t layer, uint16_t* width,
                                  uint16_t* height)
{
    return RuxH264DecoderVuiGetSampleAspectRatio(decoder, layer, width, height);
}
const RuxH264ScalabilityInfo* RealGetScalabilityInfo(void*, RuxH264Decoder* decoder)
{
    return &decoder->scalabilityInfo;
}
const RuxH264LayersNotPresent* RealGetLayersNotPresent(void*, RuxH264Decoder* decoder)
{
    return &decoder->layersNotPresent;
}

// The initialisers are positional, so their order has to match the members of
// RuxSvcDecoderCodecCalls. The first one is the context, null here because the Real functions
// ignore that argument. Replacing the table redirects the decoder calls that go through
// codecCalls.
const RuxSvcDecoderCodecCalls kRealCalls = {
    nullptr,
    RealDecode,
    RealAbandonPicture,
    RealSetNumSLyrsToDecode,
    RealGetYuv420Image,
    RealGetSLyrCropOffsets,
    RealGetSLyrWidth,
    RealGetSLyrHeight,
    RealGetSampleAspectRatio,
    RealGetScalabilityInfo,
    RealGetLayersNotPresent,
};

// ---- Construction ----

// Members in construction order; a failure unbuilds those before it.
enum Built
{
    // Unbuild compares these with >=, so their order has to stay the order in which BuildMembers
    // constructs.
    BUILT_NOTHING,
    BUILT_LOCK,
    BUILT_SEMAPHORE,
    BUILT_TRACKER,
    BUILT_CACHE,
    BUILT_DECODER,
    BUILT_POOL,
};

void Unbuild(RuxSvcDecoder* d, Built built)
{
    if (built >= BUILT_POOL)
        RuxThreadPoolDestruct(&d->dispatcherPool);
    if (built >= BUILT_DECODER)
        RuxH264DecoderDestruct(&d->decoder);
    if (built >= BUILT_CACHE)
        RuxVector_RuxSvcDecoderCacheEntryDestruct(&d->cache);
    if (built >= BUILT_TRACKER)
        RuxClockRateTrackerDestruct(&d->clockRateTracker);
    if (built >= BUILT_SEMAPHORE)
        RuxSemaphoreDestruct(&d->idleSemaphore);
    if (built >= BUILT_LOCK)
        RuxMutexDestruct(&d->lock);
}

// Reads d->maxSLayers, which the constructor must have settled before: 1 for a plain H.264 codec,
// RUX_H264_DEC_MAX_SLYRS otherwise. The configuration is a local that is destructed whether or not
// the decoder could be built.
bool ConstructH264Decoder(RuxSvcDecoder* d)
{
    RuxH264DecCfg cfg;
    if (!RuxH264DecCfgConstruct(&cfg))
        return false;
    RuxH264DecCfgSetDecLoopMode(&cfg, 1);
    RuxH264DecCfgSetMaxSLyrs(&cfg, d->maxSLayers);
    RuxH264DecCfgSetAnnexB(&cfg, 0);
    RuxH264DecCfgSetMaxThreads(&cfg, 32);
    const bool built = RuxH264DecoderConstruct(&d->decoder, &cfg, d->allocator) != nullptr;
    RuxH264DecCfgDestruct(&cfg);
    return built;
}

// Returns the last step that succeeded and cleans up nothing itself; the caller treats any result
// but BUILT_POOL as failure and passes it to Unbuild. A new member needs its own Built value at
// the matching place in the order.
Built BuildMembers(RuxSvcDecoder* d)
{
    if (!RuxMutexConstruct(&d->lock))
        return BUILT_NOTHING;
    if (!RuxSemaphoreConstruct(&d->idleSemaphore, 0))
        return BUILT_LOCK;
    if (!RuxClockRateTrackerConstruct(&d->clockRateTracker, kClockRateHistory, d->allocator))
        return BUILT_SEMAPHORE;
    // One empty entry serves as the pattern for every slot of the cache. It is destructed right
    // after the vector is built, before the result is tested, so both outcomes release it.
    RuxSvcDecoderCacheEntry empty;
    RuxSvcDecoderCacheEntryConstruct(&empty);
    const bool cache = RuxVector_RuxSvcDecoderCacheEntryConstructN(
                           &d->cache, RUX_SVC_DECODER_CACHE_SIZE, &empty, d->allocator) != nullptr;
    RuxSvcDecoderCacheEntryDestruct(&empty);
    if (!cache)
        return BUILT_TRACKER;
    if (!ConstructH264Decoder(d))
        return BUILT_CACHE;
    char name[32];
    std::snprintf(name, sizeof name, "H264 Decoder (source %u)", d->sourceId);
    // Halfway between the lowest and highest thread priority.
    const int32_t priority = (RuxThreadGetPriorityMin() + RuxThreadGetPriorityMax()) / 2;
    if (!RuxThreadPoolConstruct(&d->dispatcherPool, name, priority, 0, 0, kPoolQueue, d->allocator))
        return BUILT_DECODER;
    return BUILT_POOL;
}

// ---- Payload check ----

// The lines of packets discarded for their shape or their layer, each with its own limit in
// payloadDiscardLog.
enum PayloadDiscard : size_t
{
    kFuANotParsed,
    kFuABothEnds,
    kFuAType,
    kPacsiNotParsed,
    kStapAUnitType,
    kStapANotParsed,
    kZeroLength,
    kUnknownType,
    kIntraAboveLevel0,
    kLevelTooBig,
    kPayloadDiscardCount
};
// Each PayloadDiscard value indexes payloadDiscardLog, so adding a reason without enlarging that
// array stops the build here instead of writing past its end.
static_assert(kPayloadDiscardCount == std::extent_v<decltype(RuxSvcDecoder::payloadDiscardLog)>);

// Each discard reason of each decoder has a limiter of its own, so a flood of one kind of bad
// packet does not silence the first line about another kind.
#define RUX_SVC_LOG_DISCARD(d, which, level, ...)                 \
    RUX_LOG_LIMITED_BY(&(d)->payloadDiscardLog[(which)], (level), \
                       ::rux::svcdecoder::LogCategory(), __VA_ARGS__)

bool ClassifyFuA(RuxSvcDecoder* d, const RuxDataBuffer* packet, uint16_t seq, uint32_t ts,
                 PayloadShape* shape)
{
    // The parser needs a buffer for the fragment's bytes, but only the flags and the NAL header
    // matter here. The buffer goes before the result is tested, so no return path can leave it
    // behind.
    RuxDataBuffer fragment;
    RuxDataBufferConstruct(&fragment, 0, nullptr);
    uint8_t nalHeader = 0;
    const bool parsed = RuxH264RtpPacketParseFuA(packet, &fragment, &shape->fuStartBit,
                                                 &shape->fuEndBit, &nalHeader);
    RuxDataBufferDestruct(&fragment);
    if (!parsed)
    {
        RUX_SVC_LOG_DISCARD(
            d, kFuANotParsed, RUX_LOG_INFO,
            "Discarding FU-A RTP packet seq=%d ts=%lu from source %u: did not parse.", seq,
            static_cast<unsigned long>(ts), d->sourceId);
        return false;
    }
    // A fragment that is both first and last would be a whole NAL unit, which has no reason to be
    // fragmented; the search for a slice's first fragment relies on the two bits being distinct.
    if (shape->fuStartBit && shape->fuEndBit)
    {
        RUX_SVC_LOG_DISCARD(
            d, kFuABothEnds, RUX_LOG_INFO,
            "Discarding FU-A packet seq=%d ts=%lu from source %u: had both start and end "
            "set.",
            seq, static_cast<unsigned long>(ts), d->sourceId);
        return false;
    }
    // The NAL type is the low five bits of the header. 0x65 gives 5 and passes; 0x78 gives 24, an
    // aggregation packet, and is refused because only plain NAL units, 1 to 23, may be fragmented.
    const uint8_t nalType = nalHeader & 0x1F;
    if (nalType < 1 || nalType > 23)
    {
        RUX_SVC_LOG_DISCARD(d, kFuAType, RUX_LOG_INFO,
                            "Discarding FU-A RTP packet seq=%d ts=%lu from source %u: packet is "
                            "fragmentation of unsupported SVC packet type %d (nalHeader=0x%x).",
                            seq, static_cast<unsigned long>(ts), d->sourceId, nalType, nalHeader);
        return false;
    }
    return true;
}

bool ClassifyStapAUnits(RuxSvcDecoder* d, const RuxVector_RuxDataBuffer* nals, uint16_t seq,
                        uint32_t ts, PayloadShape* shape)
{
    const size_t count = RuxVector_RuxDataBufferSize(nals);
    for (size_t i = 0; i < count; ++i)
    {
        const RuxDataBuffer* nal = RuxVector_RuxDataBufferAtConst(nals, i);
        const uint32_t type = RuxH264RtpPacketGetType(nal);
        // A PACSI counts only as the first unit. At any later index it falls through to the type
        // check below and the whole packet is discarded.
        if (type == RUX_H264_RTP_PACKET_TYPE_PACSI && i == 0)
        {
            // Goes through the decoder's replaceable parser. What it writes into the shape ends up
            // in the cache entry and there decides how TrackIntraStart finds the start of a
            // picture.
            if (!d->parsePacsi(d, nal, &shape->haveYFlag, &shape->layerStart, &shape->layerEnd,
                               &shape->idrPicId, &shape->tl0PicIdx))
            {
                RUX_SVC_LOG_DISCARD(
                    d, kPacsiNotParsed, RUX_LOG_INFO,
                    "Discarding STAP-A RTP packet seq=%d ts=%lu from source %u: PACSI in "
                    "NAL 0 did not parse.",
                    seq, static_cast<unsigned long>(ts), d->sourceId);
                return false;
            }
            continue;
        }
        if (type != RUX_H264_RTP_PACKET_TYPE_SINGLE_VCL &&
            type != RUX_H264_RTP_PACKET_TYPE_SINGLE_NON_VCL)
        {
            // The first byte is read only when the unit has one; an empty unit is logged with 0.
            RUX_SVC_LOG_DISCARD(
                d, kStapAUnitType, RUX_LOG_INFO,
                "Discarding STAP-A RTP packet seq=%d ts=%lu from source %u: NAL %ld is "
                "unsupported SVC packet type %d (nal[0]=0x%x).",
                seq, static_cast<unsigned long>(ts), d->sourceId, static_cast<long>(i), type,
                RuxDataBufferGetLength(nal) ? RuxDataBufferGetDataConst(nal)[0] : 0);
            return false;
        }
    }
    return true;
}

// Splits the packet into its units, lets ClassifyStapAUnits judge them and destructs the list on
// both the parsed and the unparsed path. One bad unit rejects the whole packet, as it is cached
// and decoded as a whole.
bool ClassifyStapA(RuxSvcDecoder* d, const RuxDataBuffer* packet, uint16_t seq, uint32_t ts,
                   PayloadShape* shape)
{
    RuxVector_RuxDataBuffer nals;
    if (!RuxVector_RuxDataBufferConstructDefault(&nals, d->allocator))
    {
        RUX_SVC_LOG(RUX_LOG_ERROR, "Unable to construct NAL vector for STAP-A RTP packet");
        return false;
    }
    bool accepted = false;
    if (!RuxH264RtpPacketParseStapA(packet, &nals))
        RUX_SVC_LOG_DISCARD(
            d, kStapANotParsed, RUX_LOG_INFO,
            "Discarding STAP-A RTP packet seq=%d ts=%lu from source %u: did not parse.", seq,
            static_cast<unsigned long>(ts), d->sourceId);
    else
        accepted = ClassifyStapAUnits(d, &nals, seq, ts, shape);
    RuxVector_RuxDataBufferDestruct(&nals);
    return accepted;
}

// Decides whether a payload may enter the cache and fills the shape on the way. False makes
// ValidateAndCache drop the packet and, at temporal level 0, ask for an intra picture.
bool ClassifyAndValidateSvcPayload(RuxSvcDecoder* d, const RuxDataBuffer* packet, uint16_t seq,
                                   uint32_t ts, PayloadShape* shape)
{
    const size_t length = RuxDataBufferGetLength(packet);
    // Tested first because the lines below assume at least one byte: the type is taken from the
    // payload, and the log line for unknown types prints its first byte.
    if (length == 0)
    {
        RUX_SVC_LOG_DISCARD(
            d, kZeroLength, RUX_LOG_INFO,
            "Discarding RTP packet seq=%d ts=%lu from source %u: packet has zero-length "
            "payload.",
            seq, static_cast<unsigned long>(ts), d->sourceId);
        return false;
    }
    shape->packetType = RuxH264RtpPacketGetType(packet);
    switch (shape->packetType)
    {
        case RUX_H264_RTP_PACKET_TYPE_SINGLE_VCL:
        // Unfragmented single units need no further parsing; the shape keeps its defaults apart
        // from the packet type.
        case RUX_H264_RTP_PACKET_TYPE_SINGLE_NON_VCL:
            return true;
        case RUX_H264_RTP_PACKET_TYPE_FU_A:
            return ClassifyFuA(d, packet, seq, ts, shape);
        case RUX_H264_RTP_PACKET_TYPE_STAP_A:
            return ClassifyStapA(d, packet, seq, ts, shape);
        default:
            RUX_SVC_LOG_DISCARD(
                d, kUnknownType, RUX_LOG_INFO,
                "Discarding RTP packet seq=%d ts=%lu from source %u: packet has unsupported "
                "SVC packet type %s (%d) (payload[0]=0x%x).",
                seq, static_cast<unsigned long>(ts), d->sourceId,
                RuxH264RtpPacketTypeGetName(shape->packetType), shape->packetType,
                RuxDataBufferGetDataConst(packet)[0]);
            return false;
    }
}

bool ParsePacsiDefault(RuxSvcDecoder* d, const RuxDataBuffer* nal, bool* haveYFlag,
                       bool* layerStart, bool* layerEnd, uint16_t* idrPicId, uint8_t* tl0PicIdx)
{
    RuxH264Pacsi pacsi;
    // A failed peek leaves nothing to destruct, so this is the only return that skips the
    // destructor.
    if (!RuxH264PacsiPeek(&pacsi, nal, d->allocator))
        return false;
    *haveYFlag = RuxH264PacsiGetY(&pacsi) != 0;
    // Without the Y flag the other outputs are left untouched, and the caller's defaults (no
    // start, no end, 0xFFFF, 255) remain in force.
    if (*haveYFlag)
    {
        *layerStart = RuxH264PacsiGetS(&pacsi) != 0;
        *layerEnd = RuxH264PacsiGetE(&pacsi) != 0;
        *idrPicId = RuxH264PacsiGetIdrPicId(&pacsi);
        *tl0PicIdx = RuxH264PacsiGetTl0PicIdx(&pacsi);
    }
    RuxH264PacsiDestruct(&pacsi);
    return true;
}

// ---- Cache window ----

void CheckAndPurgeCacheEntry(RuxSvcDecoder* d, RuxSvcDecoderCacheEntry* entry, uint16_t seq)
{
    // The usual case for a slot whose bytes were released after use: nothing is left to report or
    // free.
    if (!CacheEntryHasPayload(entry))
        return;
    if (entry->isValid)
        RUX_SVC_LOG(RUX_LOG_DEBUG,
                    "Cache entry has not been purged after cache cycled: source %u, old %c%c "
                    "packet with RTP seq %d, current RTP seq %d",
                    d->sourceId, LayerLetter(entry->dLevel), LevelLetter(entry), entry->rtpSeq,
                    seq);
    else
        RUX_SVC_LOG(RUX_LOG_ERROR,
                    "Invalid cache entry has data!  (current RTP seq %d for source %u)", seq,
                    d->sourceId);
    // Frees only the bytes. isValid stays as it was; PurgeSkipped clears it itself, and
    // ValidateAndCache overwrites the entry with the new packet.
    CacheEntryClearPayload(entry);
}

// Measures the step in whichever direction the timestamp moved, and the limit itself still passes.
// From 1000000, a timestamp of 6400000 is exactly 5400000 ahead and no jump, while 6400001 is one.
// Equal timestamps are no jump.
bool IsTimestampJumpFrom(uint32_t latest, uint32_t ts)
{
    if (TimestampLess(ts, latest))
        return latest - ts > kMaxTimestampJump;
    if (TimestampLess(latest, ts))
        return ts - latest > kMaxTimestampJump;
    return false;
}

// Means something only once a packet has been taken, so the caller checks haveLatestReceived
// first.
bool IsTimestampJump(const RuxSvcDecoder* d, uint32_t ts)
{
    return IsTimestampJumpFrom(d->latestReceivedTimestamp, ts);
}

// Whether a jumped packet follows the one held: a later number of the same stretch of
// timestamps, as the packets of a sender that started again come.
bool FollowsHeldJump(const RuxSvcDecoder* d, uint16_t seq, uint32_t ts)
{
    // With 5000 held, the numbers 5001 to 5100 can confirm the jump. Another copy of 5000 cannot,
    // nor can 5101, nor a packet whose timestamp lies more than 60 seconds from the held one.
    return d->haveJumpHeld && SeqLess(d->jumpHeldSeq, seq) &&
           SeqDistance(d->jumpHeldSeq, seq) <= kMaxJumpFollow &&
           !IsTimestampJumpFrom(d->jumpHeldTimestamp, ts);
}

// Invalidates the entries of the numbers skipped between the latest and seq. Entries older than
// seq - 1023 share slots with the numbers walked, so the walk stops after one cache length.
void PurgeSkipped(RuxSvcDecoder* d, uint16_t seq)
{
    // From 100 to 105 the walk covers 101 to 104. From 100 to 3000 the distance exceeds 1023, so
    // it starts at 1977 and covers 1977 to 2999. The slot of seq itself is left to the caller,
    // which purges it before filling it.
    uint16_t first = static_cast<uint16_t>(d->latestReceivedSeq + 1);
    const uint16_t cacheSpan = static_cast<uint16_t>(GetCacheSize(d) - 1);
    if (SeqDistance(first, seq) > cacheSpan)
        first = static_cast<uint16_t>(seq - cacheSpan);
    uint32_t walked = 0;
    // Ends on equality instead of an order comparison because the 16-bit counter wraps: from 65534
    // to 2 it visits 65535, 0 and 1.
    for (uint16_t s = first; s != seq; ++s, ++walked)
    {
        RuxSvcDecoderCacheEntry* entry = GetCacheEntry(d, s);
        CheckAndPurgeCacheEntry(d, entry, seq);
        // The skipped number has not arrived, so its slot must not go on presenting the packet of
        // an earlier cycle as a received one.
        entry->isValid = false;
    }
    d->lastPurgeWalk = walked;
}

// What the cache window makes of a packet: taken, refused (too old), or held back (a jump that
// waits for the packet that follows it; no validation failure).
enum class CachePosition
{
    kTaken,
    kRefused,
    kHeld,
};

// startsIntra: the packet begins an intra picture (its base layer's start), which a reset on it
// can decode; any other packet, intra or not, leaves the reset decoder needing one.
CachePosition UpdateCachePosition(RuxSvcDecoder* d, uint16_t seq, uint32_t ts, bool startsIntra)
{
    // The timestamp is judged before the sequence number, because a confirmed jump resets the
    // decoder and so empties the window that the sequence checks below compare with.
    if (d->haveLatestReceived && IsTimestampJump(d, ts))
    {
        const RuxTime now = RuxTimeGetCurrentMonotonicTime();
        // INT64_MIN stands for no reset so far. It is tested by itself, ahead of the subtraction,
        // because now minus INT64_MIN would overflow.
        const bool resetDue =
            d->lastJumpReset == INT64_MIN || now - d->lastJumpReset >= kJumpResetInterval;
        // Back to the timestamps the last jump left, at once: a run of forged packets that took
        // the decoder must not keep the genuine stream out until the next reset is due.
        const bool returning =
            d->haveJumpReturn && !IsTimestampJumpFrom(d->jumpReturnTimestamp, ts);
        // One jumped packet never resets the decoder. With the latest timestamp at 1000000, packet
        // 500 at 90000000 is held; 501 at 90003000 follows it and triggers the reset if one is
        // due. A jumped packet that does not qualify replaces the held one, so the next arrival is
        // compared with the newest candidate.
        if (!FollowsHeldJump(d, seq, ts) || !(resetDue || returning))
        {
            d->haveJumpHeld = true;
            d->jumpHeldSeq = seq;
            d->jumpHeldTimestamp = ts;
            RUX_LOG_LIMITED_BY(&d->jumpHeldLog, RUX_LOG_INFO, ::rux::svcdecoder::LogCategory(),
                               "Holding back RTP packet seq=%d ts=%lu from source %u: timestamp "
                               "jumps from the latest received timestamp %lu.",
                               seq, static_cast<unsigned long>(ts), d->sourceId,
                               static_cast<unsigned long>(d->latestReceivedTimestamp));
            return CachePosition::kHeld;
        }
        RUX_LOG_LIMITED_BY(&d->jumpLog, RUX_LOG_WARNING, ::rux::svcdecoder::LogCategory(),
                           "Huge timestamp jump for source %u: RTP seq %d has timestamp %lu, "
                           "latest received timestamp is %lu.  Resetting decoder%s.",
                           d->sourceId, seq, static_cast<unsigned long>(ts),
                           static_cast<unsigned long>(d->latestReceivedTimestamp),
                           startsIntra ? "" : " and requesting Intra");
        d->haveJumpHeld = false;
        // Set for a return as well, so after coming back a fresh jump has to wait out the full
        // interval again.
        d->lastJumpReset = now;
        // A return is taken once; a jump of its own leaves the way back open.
        d->haveJumpReturn = !returning;
        // Remembers the stretch being left, which is what lets its packets return without waiting
        // for the interval. DecoderReset must leave the jump fields alone, or this way back would
        // be lost.
        d->jumpReturnTimestamp = d->latestReceivedTimestamp;
        // The reset clears haveLatestReceived, so neither ahead nor behind can hold below and this
        // packet opens a new window as if it were the first.
        DecoderReset(d);
        if (!startsIntra)
            RequestIntra(d);
    }
    else if (!(d->haveJumpHeld && d->haveJumpReturn &&
               !IsTimestampJumpFrom(d->jumpReturnTimestamp, d->jumpHeldTimestamp)))
    {
        // A packet of the stretch the decoder is on ends the probation of a held jump, except that
        // of a packet on its way back to the stretch the last jump left: a forged run that took
        // the decoder would otherwise keep the genuine stream out for as long as it goes on.
        d->haveJumpHeld = false;
    }
    // A distance of a whole cache is already outside. With 1024 slots and 100 as the latest
    // number, 1123 is still taken at once while 1124 is held.
    const bool ahead = d->haveLatestReceived && SeqLess(d->latestReceivedSeq, seq) &&
                       SeqDistance(d->latestReceivedSeq, seq) >= GetCacheSize(d);
    const bool behind = d->haveLatestReceived && SeqLess(seq, d->latestReceivedSeq) &&
                        SeqDistance(seq, d->latestReceivedSeq) >= GetCacheSize(d);
    // A packet within the window ends the probation of a held number: only a run of arrivals a
    // whole cache away moves the window there, not copies moved among the genuine ones. Ahead, as
    // the packets of a sender that started again come; behind, as the genuine stream comes back
    // once a forged run that took the window stops.
    const bool follows = d->haveSeqHeld && seq == static_cast<uint16_t>(d->seqHeld + 1);
    // Out-of-window packets need two consecutive numbers. After 100, packet 5000 is held and 5001
    // moves the window; 5000 itself was not cached and stays missing. If 5002 comes instead, it is
    // held in turn and only 5003 would confirm it. seqHeld is written every time but read only
    // while haveSeqHeld is set.
    d->haveSeqHeld = (ahead || behind) && !follows;
    d->seqHeld = seq;
    if (ahead && !follows)
    {
        RUX_LOG_LIMITED_BY(&d->seqHeldLog, RUX_LOG_INFO, ::rux::svcdecoder::LogCategory(),
                           "Holding back RTP packet seq=%d ts=%lu from source %u: sequence "
                           "number jumps from the latest received seq=%d (cache size=%lu).",
                           seq, static_cast<unsigned long>(ts), d->sourceId, d->latestReceivedSeq,
                           static_cast<unsigned long>(GetCacheSize(d)));
        return CachePosition::kHeld;
    }
    if (behind && !follows)
    {
        RUX_LOG_LIMITED_BY(&d->tooOldLog, RUX_LOG_INFO, ::rux::svcdecoder::LogCategory(),
                           "Discarding RTP packet seq=%d ts=%lu from source %u: sequence number is "
                           "too old for receive cache (latest seq=%d, cache size=%lu).",
                           seq, static_cast<unsigned long>(ts), d->sourceId, d->latestReceivedSeq,
                           static_cast<unsigned long>(GetCacheSize(d)));
        return CachePosition::kRefused;
    }
    // Reached only for the second of two consecutive old numbers. Unlike the normal path below,
    // this one moves the latest number and timestamp backwards.
    if (behind)
    {
        // Every entry of the cache is of the run that went before: the window starts again here.
        d->lastPurgeWalk = 0;
        // The distance forward from the old latest number is far beyond a cache length here, so
        // the walk is cut to the 1023 numbers before seq and, with the packet's own slot, covers
        // the whole cache.
        PurgeSkipped(d, seq);
        d->haveIntraStartSeq = false;
        d->latestReceivedSeq = seq;
        d->latestReceivedTimestamp = ts;
        return CachePosition::kTaken;
    }
    d->lastPurgeWalk = 0;
    // Has to run before latestReceivedSeq moves, since the walk starts at the number after it.
    if (d->haveLatestReceived && SeqLess(d->latestReceivedSeq, seq))
        PurgeSkipped(d, seq);
    // Once the window is a whole cache further on, the slot of the intra start belongs to another
    // packet, and intraStartSeq would lead to the wrong entry.
    if (d->haveIntraStartSeq && SeqDistance(d->intraStartSeq, seq) >= GetCacheSize(d))
        d->haveIntraStartSeq = false;
    if (!d->haveLatestReceived || SeqLess(d->latestReceivedSeq, seq))
        d->latestReceivedSeq = seq;
    // Number and timestamp advance separately and only forwards: a late packet inside the window
    // is cached without pulling either of them back.
    if (!d->haveLatestReceived || TimestampLess(d->latestReceivedTimestamp, ts))
        d->latestReceivedTimestamp = ts;
    d->haveLatestReceived = true;
    return CachePosition::kTaken;
}

// The defaults describe a packet without layer information. ValidateAndCache goes back to them
// when the lookup fails, so such a packet is treated as base layer while haveLevelInfo in its
// entry records that this was assumed.
struct LayerIds
{
    uint8_t t = 0;
    uint8_t d = 0;
    uint8_t q = 0;
    bool known = false;
};

bool CacheEntryAssignValues(RuxSvcDecoderCacheEntry* entry, const RuxDataBuffer* packet,
                            uint16_t seq, uint32_t ts, RuxTime receiveTime, bool isIntra,
                            const LayerIds& ids, const PayloadShape& shape)
{
    if (!RuxDataBufferAssign(&entry->payload, packet))
    {
        RUX_SVC_LOG(RUX_LOG_ERROR, "Data buffer assign failed");
        return false;
    }
    entry->isValid = true;
    // The slot may have served a packet whose decoding had begun, so the mark has to be cleared
    // for the new one.
    entry->decodeStarted = false;
    entry->receiveTime = receiveTime;
    entry->packetType = shape.packetType;
    entry->rtpTimestamp = ts;
    entry->rtpSeq = seq;
    entry->isIntraPart = isIntra;
    entry->idrPicId = shape.idrPicId;
    entry->tl0PicIdx = shape.tl0PicIdx;
    // Both flags follow the Y flag, because the PACSI parser fills the picture numbers and the
    // start and end marks together or not at all.
    entry->haveIdrIdAndTl0PicIdx = shape.haveYFlag;
    entry->haveStartEndFlags = shape.haveYFlag;
    entry->tLevel = ids.t;
    entry->dLevel = ids.d;
    entry->qLevel = ids.q;
    entry->haveLevelInfo = ids.known;
    entry->layerStart = shape.layerStart;
    entry->layerEnd = shape.layerEnd;
    entry->fuStartBit = shape.fuStartBit;
    entry->fuEndBit = shape.fuEndBit;
    return true;
}

// Keeps intraStartSeq on the first packet of the newest intra picture. Packets with start and end
// flags say so themselves; for the others it has to be inferred from timestamps and sequence
// numbers. The entry must already be in the cache, as the comparison reads slots.
void TrackIntraStart(RuxSvcDecoder* d, const RuxSvcDecoderCacheEntry* e)
{
    const uint16_t seq = e->rtpSeq;
    if (e->haveStartEndFlags)
    {
        // Only the start of the base layer counts: an enhancement layer also has a start, but
        // decoding cannot begin there.
        if (!e->layerStart || e->dLevel != 0 || e->qLevel != 0)
            return;
        if (!d->haveIntraStartSeq || SeqLess(d->intraStartSeq, seq))
        {
            d->intraStartSeq = seq;
            d->haveIntraStartSeq = true;
        }
        // An intra picture that starts after lateSeq makes that mark obsolete.
        if (d->haveLateSeq && SeqLess(d->lateSeq, seq))
            d->haveLateSeq = false;
        return;
    }
    // Within one frame the lowest number wins, between frames the highest. With the start at 200
    // and timestamp 9000, packet 198 of that timestamp becomes the start, 203 of it changes
    // nothing, and 210 with timestamp 12000 takes over.
    bool becomesStart = !d->haveIntraStartSeq;
    if (!becomesStart)
    {
        const RuxSvcDecoderCacheEntry* current = GetCacheEntry(d, d->intraStartSeq);
        const bool sameFrame = current->rtpTimestamp == e->rtpTimestamp;
        becomesStart = sameFrame ? SeqLess(seq, d->intraStartSeq) : SeqLess(d->intraStartSeq, seq);
    }
    if (becomesStart)
    {
        d->intraStartSeq = seq;
        d->haveIntraStartSeq = true;
    }
}

void LogReceivedPacket(RuxSvcDecoder* d, const RuxSvcDecoderCacheEntry* e)
{
    // This runs for every cached packet, so the strings below are built only when the line will be
    // written.
    if (!RuxLogIsEnabled(RUX_LOG_DEBUG, LogCategory()))
        return;
    const char* flags = "";
    if (e->haveStartEndFlags && e->layerStart && e->layerEnd)
        flags = "(S, E) ";
    else if (e->haveStartEndFlags && e->layerStart)
        flags = "(S) ";
    else if (e->haveStartEndFlags && e->layerEnd)
        flags = "(E) ";
    char ids[256] = "";
    if (e->haveIdrIdAndTl0PicIdx)
        std::snprintf(ids, sizeof ids, "idr=%u tl0=%u ", e->idrPicId, e->tl0PicIdx);
    const char* fu = "";
    if (e->packetType == RUX_H264_RTP_PACKET_TYPE_FU_A && e->fuStartBit)
        fu = " (start)";
    else if (e->packetType == RUX_H264_RTP_PACKET_TYPE_FU_A && e->fuEndBit)
        fu = " (end)";
    RUX_SVC_LOG(RUX_LOG_DEBUG,
                "Received %c%c RTP packet seq=%d %s%sts=%lu length=%lu from source %u: %s%s.",
                LayerLetter(e->dLevel), LevelLetter(e), e->rtpSeq, flags, ids,
                static_cast<unsigned long>(e->rtpTimestamp),
                static_cast<unsigned long>(CacheEntryLength(e)), d->sourceId,
                RuxH264RtpPacketTypeGetName(e->packetType), fu);
}

// The cached entry of an accepted packet, or null.
RuxSvcDecoderCacheEntry* ValidateAndCache(RuxSvcDecoder* d, const RuxRtpHeader* rtpHeader,
                                          RuxMediaPayload* media, RuxTime receiveTime, bool isIntra)
{
    // Returns null for several different outcomes: a duplicate or a held packet, which are no
    // failures and return early, and a discarded one, which goes through the common failure branch
    // and may ask for an intra picture.
    const uint16_t seq = RuxRtpHeaderGetSequenceNumber(rtpHeader);
    const uint32_t ts = RuxRtpHeaderGetTimestamp(rtpHeader);
    const RuxDataBuffer* packet = PacketBytes(media);
    if (!packet)
    {
        RUX_SVC_LOG(RUX_LOG_ERROR, "Media payload missing packet payload");
        return nullptr;
    }
    LayerIds ids;
    ids.known = RuxH264SvcRtpPacketGetLayerInfo(packet, &ids.t, &ids.d, &ids.q);
    if (!ids.known)
    {
        // Streams without layer information lack it on every packet. Only the first is logged at
        // info level, and the destructor reports the total.
        const bool first = d->packetsWithoutLayerInfo.fetch_add(1, std::memory_order_relaxed) == 0;
        RUX_SVC_LOG(first ? RUX_LOG_INFO : RUX_LOG_DEBUG,
                    "RTP packet seq=%d ts=%lu from source %u: no layer information, assuming L0.",
                    seq, static_cast<unsigned long>(ts), d->sourceId);
        // Drops whatever the failed lookup may have written, so the packet counts as base layer at
        // level 0.
        ids = LayerIds();
    }
    // Later pictures are predicted from level 0, so losing such a packet harms them too. A lost
    // packet of a higher level costs no request.
    bool requestIntraOnFailure = ids.t == 0;
    RuxSvcDecoderCacheEntry* entry = nullptr;
    PayloadShape shape;
    if (isIntra && ids.t != 0)
    {
        RUX_SVC_LOG_DISCARD(
            d, kIntraAboveLevel0, RUX_LOG_INFO,
            "Discarding RTP packet seq=%d ts=%lu from source %u: Intra packet temporal "
            "level %d != 0",
            seq, static_cast<unsigned long>(ts), d->sourceId, ids.t);
        // The level is not 0 here, so the flag has to be raised by hand: an intra packet was
        // thrown away, and the decoder may be waiting for it.
        requestIntraOnFailure = true;
    }
    else if (ids.t > kMaxTemporalLevel)
    {
        RUX_SVC_LOG_DISCARD(
            d, kLevelTooBig, RUX_LOG_INFO,
            "Discarding RTP packet seq=%d ts=%lu from source %u: packet temporal level %d "
            "too big (max %d)",
            seq, static_cast<unsigned long>(ts), d->sourceId, ids.t, kMaxTemporalLevel);
    }
    else if (ClassifyAndValidateSvcPayload(d, packet, seq, ts, &shape))
    {
        entry = GetCacheEntry(d, seq);
        // Checked before the window is consulted, so that a duplicate neither moves it nor
        // disturbs a held jump. It also recognises packets whose bytes are already gone, since
        // clearing a payload leaves isValid and the number in place.
        if (entry->isValid && entry->rtpSeq == seq)
        {
            RUX_SVC_LOG(RUX_LOG_DEBUG,
                        "Received retransmission of RTP seq %d from source %u; ignoring.", seq,
                        d->sourceId);
            return nullptr;
        }
        // The window moves first: a packet refused as too old shares its slot with a newer
        // cached packet, whose bytes must survive.
        // The genuine stream's return from a forged run may come on a later packet of a key
        // picture whose start was held back: only a packet that starts one spares the request.
        const bool startsIntra =
            isIntra && (!shape.haveYFlag || (shape.layerStart && ids.d == 0 && ids.q == 0));
        const CachePosition position = UpdateCachePosition(d, seq, ts, startsIntra);
        // Nothing has been written to the slot so far, and waiting for confirmation is no reason
        // to request an intra picture.
        if (position == CachePosition::kHeld)
            return nullptr;
        if (position == CachePosition::kRefused)
            entry = nullptr;
        else
        {
            // PurgeSkipped stops short of this packet's number, so its own slot still has to be
            // released here.
            CheckAndPurgeCacheEntry(d, entry, seq);
            if (!CacheEntryAssignValues(entry, packet, seq, ts, receiveTime, isIntra, ids, shape))
                entry = nullptr;
        }
    }
    if (!entry)
    {
        if (requestIntraOnFailure)
        {
            // The sender's packets fail as fast as they come: once a second with the count.
            RUX_LOG_LIMITED_BY(&d->discardedLog, RUX_LOG_INFO, ::rux::svcdecoder::LogCategory(),
                               "Discarded %c0 packet %d from source %u due to validation failure: "
                               "requesting Intra.",
                               LayerLetter(ids.d), seq, d->sourceId);
            RequestIntra(d);
        }
        return nullptr;
    }
    if (isIntra)
        TrackIntraStart(d, entry);
    LogReceivedPacket(d, entry);
    return entry;
}

// Every packet is dispatched in a record of its own: the storage of finished records goes to the
// decoder's spare slots, so a steady stream takes its records from there instead of allocating.
ReceivedPacket* TakeSpareReceived(RuxSvcDecoder* d)
{
    // Exchanging with null makes the taker the sole owner even when several threads look at once,
    // without the decoder's lock. Acquire pairs with the release in ReleaseReceivedStorage, so the
    // previous user's writes are finished and visible. The storage is raw: header and media must
    // be constructed anew.
    for (void*& slot : d->spareReceived)
        if (void* spare = std::atomic_ref<void*>(slot).exchange(nullptr, std::memory_order_acquire))
            return static_cast<ReceivedPacket*>(spare);
    return nullptr;
}

void ReleaseReceivedStorage(RuxSvcDecoder* d, ReceivedPacket* r)
{
    // Puts the record into the first slot that is still null; when all are occupied the memory
    // goes back to the allocator. The number of slots thus bounds what an idle decoder keeps.
    for (void*& slot : d->spareReceived)
    {
        void* empty = nullptr;
        if (std::atomic_ref<void*>(slot).compare_exchange_strong(empty, r,
                                                                 std::memory_order_release))
            return;
    }
    RuxAllocatorDeallocate(d->allocator, r, sizeof *r);
}

void FreeReceivedPacket(RuxSvcDecoder* d, ReceivedPacket* r)
{
    // Contents first, storage last: once the record sits in a spare slot, the receiving thread may
    // take it at any moment.
    RuxMediaPayloadDestruct(&r->media);
    RuxRtpHeaderDestruct(&r->header);
    ReleaseReceivedStorage(d, r);
}

// Where the scan of a newly cached packet starts, and whether the packet counts as new.
void ScanStart(RuxSvcDecoder* d, const RuxSvcDecoderCacheEntry* e, uint16_t* start, bool* isNew)
{
    *start = 0;
    *isNew = false;
    // Without an entry (duplicate, held or discarded packet) start stays 0 and isNew false.
    // ProcessReceivedPacket still calls ProcessCachedPackets with these values.
    if (!e)
        return;
    if (e->packetType != RUX_H264_RTP_PACKET_TYPE_FU_A)
    {
        *start = e->rtpSeq;
        *isNew = true;
        return;
    }
    // A fragment is decodable only together with those before it, so the scan has to begin at the
    // slice's first fragment, which may have arrived long before this one.
    const FirstFragment first = FindFirstFragment(d, e);
    if (first.found)
    {
        *start = first.first;
        *isNew = true;
        return;
    }
    // The first fragment may still be on its way. The packet stays cached but does not count as
    // new, and a later arrival can complete the slice.
    if (!first.error)
    {
        RUX_SVC_LOG(RUX_LOG_DEBUG,
                    "Did not find first fragment of %c%c slice ts=%lu from source %u before seq "
                    "%d; preserving.",
                    LayerLetter(e->dLevel), LevelLetter(e),
                    static_cast<unsigned long>(e->rtpTimestamp), d->sourceId, e->rtpSeq);
        return;
    }
    RUX_SVC_LOG(RUX_LOG_INFO,
                "Error searching for first fragment of %c%c slice ts=%lu from source %u before "
                "seq %d; %s.",
                LayerLetter(e->dLevel), LevelLetter(e), static_cast<unsigned long>(e->rtpTimestamp),
                d->sourceId, e->rtpSeq, e->tLevel != 0 ? "ignoring" : "requesting Intra");
    // A broken slice above level 0 is merely ignored, since later level 0 pictures do not depend
    // on it.
    if (e->tLevel == 0)
        RequestIntra(d);
}

void ProcessReceivedPacket(void* argument)
{
    auto* r = static_cast<ReceivedPacket*>(argument);
    RuxSvcDecoder* d = r->d;
    Lock lock(d);
    // Must come before validation. RequestIntra sends nothing while intra packets are pending, so
    // a bad intra packet still counted here would suppress the very request its own failure calls
    // for.
    if (r->isIntra)
        --d->pendingIntraPackets;
    RuxSvcDecoderCacheEntry* e =
        ValidateAndCache(d, &r->header, &r->media, r->receiveTime, r->isIntra);
    uint16_t start = 0;
    bool isNew = false;
    ScanStart(d, e, &start, &isNew);
    ProcessCachedPackets(d, e, start, isNew);
    // Has to precede the decrement below: it uses the decoder's spare slots and allocator, and the
    // destructor empties those slots once no dispatch is pending.
    FreeReceivedPacket(d, r);
    --d->pendingDispatches;
    // Evaluated under the lock together with the counter it depends on, and acted on after the
    // unlock, so the woken thread does not run straight into a lock still held here.
    const bool post = IdleAfterStop(d);
    lock.Unlock();
    if (post)
        RuxSemaphoreRelease(&d->idleSemaphore);
}

// Builds a self-contained record, so the caller's header and media are not needed once this
// returns. Each failure undoes exactly the parts already built, then hands back the storage and
// returns null.
ReceivedPacket* CopyReceivedPacket(RuxSvcDecoder* d, const RuxRtpHeader* rtpHeader,
                                   RuxMediaPayload* media, const RuxDataBuffer* packet)
{
    ReceivedPacket* r = TakeSpareReceived(d);
    if (!r)
        r = static_cast<ReceivedPacket*>(
            RuxAllocatorAllocate(d->allocator, sizeof(ReceivedPacket)));
    if (!r)
    {
        RUX_SVC_LOG(RUX_LOG_ERROR, "Error allocating received packet info");
        return nullptr;
    }
    r->d = d;
    if (!RuxRtpHeaderConstructCopy(&r->header, rtpHeader))
    {
        RUX_SVC_LOG(RUX_LOG_ERROR, "Error copying RTP header");
        ReleaseReceivedStorage(d, r);
        return nullptr;
    }
    if (!RuxMediaPayloadConstructCopy(&r->media, media))
    {
        RUX_SVC_LOG(RUX_LOG_ERROR, "Error copying media payload");
        RuxRtpHeaderDestruct(&r->header);
        ReleaseReceivedStorage(d, r);
        return nullptr;
    }
    // Taken on arrival rather than when the packet is processed, so time spent in the queue does
    // not distort it.
    r->receiveTime = RuxTimeGetCurrentMonotonicTime();
    // Parameter sets count as intra here too, so a packet that carries only those also raises
    // pendingIntraPackets.
    r->isIntra = RuxH264RtpPacketContainsIntraOrParameterSet(packet);
    return r;
}

// Tries the shared pool first and falls back to the decoder's own pool with one thread. On true
// the record belongs to the task; on false the caller still owns it and has to free it.
bool QueueReceivedPacket(RuxSvcDecoder* d, RuxThreadPool* shared, ReceivedPacket* r)
{
    if (shared && RuxThreadPoolExecute(shared, ProcessReceivedPacket, r))
    {
        // The task is already queued, so failing to shut the local pool's threads down is only
        // logged. Returning false here would make the caller free a record that a worker is using.
        if (!RuxThreadPoolSetNumThreads(&d->dispatcherPool, 0))
            RUX_SVC_LOG(RUX_LOG_ERROR, "Error disabling plug-in-local dispatcher thread pool");
        return true;
    }
    return RuxThreadPoolSetNumThreads(&d->dispatcherPool, 1) &&
           RuxThreadPoolExecute(&d->dispatcherPool, ProcessReceivedPacket, r);
}
}  // namespace

// ---- Cache entries ----

RuxSvcDecoderCacheEntry* RuxSvcDecoderCacheEntryConstruct(RuxSvcDecoderCacheEntry* entry)
{
    // Zeroing makes the entry invalid and clears its flags. The payload is then constructed
    // properly, and the two picture numbers get the values that stand for unknown.
    std::memset(static_cast<void*>(entry), 0, sizeof *entry);
    RuxDataBufferConstruct(&entry->payload, 0, nullptr);
    entry->idrPicId = 0xFFFF;
    entry->tl0PicIdx = 255;
    return entry;
}

RuxSvcDecoderCacheEntry* RuxSvcDecoderCacheEntryConstructCopy(RuxSvcDecoderCacheEntry* entry,
                                                              const RuxSvcDecoderCacheEntry* source)
{
    // The assignment below replaces an existing payload, so the raw memory has to become a valid
    // empty entry first.
    RuxSvcDecoderCacheEntryConstruct(entry);
    return RuxSvcDecoderCacheEntryAssign(entry, source);
}

RuxSvcDecoderCacheEntry* RuxSvcDecoderCacheEntryAssign(RuxSvcDecoderCacheEntry* entry,
                                                       const RuxSvcDecoderCacheEntry* source)
{
    if (entry == source)
        return entry;
    // The byte copy would overwrite this entry's own payload, losing its buffer and leaving two
    // entries with the same one. The payload is therefore set aside, put back, and only then
    // assigned from the source.
    RuxDataBuffer payload = entry->payload;
    std::memcpy(static_cast<void*>(entry), source, sizeof *entry);
    entry->payload = payload;
    RuxDataBufferAssign(&entry->payload, &source->payload);
    return entry;
}

void RuxSvcDecoderCacheEntryDestruct(RuxSvcDecoderCacheEntry* entry)
{
    RuxDataBufferDestruct(&entry->payload);
}

bool RuxSvcDecoderCacheEntrySwap(RuxSvcDecoderCacheEntry* a, RuxSvcDecoderCacheEntry* b)
{
    // Exchanges the raw bytes, so each payload changes hands without being copied. The temporary
    // is never constructed and must not be destructed, as its bytes belong to an entry again at
    // the end.
    RuxSvcDecoderCacheEntry t;
    std::memcpy(static_cast<void*>(&t), a, sizeof t);
    std::memcpy(static_cast<void*>(a), b, sizeof t);
    std::memcpy(static_cast<void*>(b), &t, sizeof t);
    return true;
}

bool RuxSvcDecoderCacheEntryEqual(const RuxSvcDecoderCacheEntry*, const RuxSvcDecoderCacheEntry*)
{
    // Entries have no equality or order. This function and the next exist only to be linked, and
    // reaching either trips the assertion.
    RUX_ASSERT(RUX_FALSE);
    return false;
}

bool RuxSvcDecoderCacheEntryLess(const RuxSvcDecoderCacheEntry*, const RuxSvcDecoderCacheEntry*)
{
    RUX_ASSERT(RUX_FALSE);
    return false;
}

const RuxSvcDecoderCodecCalls* RuxSvcDecoderGetDefaultCodecCalls(void)
{
    return &kRealCalls;
}

// ---- Lifecycle ----

RuxSvcDecoder* RuxSvcDecoderConstruct(RuxSvcDecoder* d, const RuxSource* source,
                                      const RuxMedia* codec, RuxClientReceiver* receiver,
                                      const RuxDecoderPlugInOps* plugInOps, void* userData,
                                      RuxAllocator* allocator)
{
    // Everything not set below relies on this: zero counters, cleared flags and null spare record
    // slots.
    std::memset(static_cast<void*>(d), 0, sizeof *d);
    d->allocator = allocator;
    d->maxSLayers = RUX_H264_DEC_MAX_SLYRS;
    d->sourceType = RuxSourceGetType(source);
    d->sourceId = RuxSourceGetId(source);
    for (RuxLogRateLimit& limit : d->decodeFailureLog) RuxLogRateLimitReset(&limit);
    d->haveJumpHeld = false;
    d->jumpHeldSeq = 0;
    d->jumpHeldTimestamp = 0;
    d->lastJumpReset = INT64_MIN;
    d->lastIntraRequest = RuxTimeGetCurrentMonotonicTime();
    d->haveJumpReturn = false;
    d->jumpReturnTimestamp = 0;
    RuxLogRateLimitReset(&d->jumpLog);
    RuxLogRateLimitReset(&d->jumpHeldLog);
    d->haveSeqHeld = false;
    d->seqHeld = 0;
    RuxLogRateLimitReset(&d->seqHeldLog);
    RuxLogRateLimitReset(&d->tooOldLog);
    RuxLogRateLimitReset(&d->discardedLog);
    for (RuxLogRateLimit& limit : d->payloadDiscardLog) RuxLogRateLimitReset(&limit);
    d->receiver = receiver;
    // Nothing can be decoded before the first intra picture.
    d->tLayerNeeded = RUX_SVC_DECODER_NEED_INTRA;
    d->codecCalls = &kRealCalls;
    d->isAvc = RuxStringEqualCStr(RuxMediaGetName(codec), "H264");
    // Has to happen before BuildMembers, which passes the layer count to the H.264 decoder's
    // configuration.
    if (d->isAvc)
        d->maxSLayers = 1;
    d->clockRate = RuxMediaGetClockRate(codec);
    // The timestamp limits in use are counted in 90 kHz ticks. Nothing has been built at this
    // point, so the constructor can return without undoing anything.
    if (d->clockRate != kClockRate)
    {
        RUX_SVC_LOG(RUX_LOG_ERROR, "Unsupported clock rate %u for H.264 decoder, should be 90000",
                    d->clockRate);
        return nullptr;
    }
    const Built built = BuildMembers(d);
    if (built != BUILT_POOL)
    {
        Unbuild(d, built);
        return nullptr;
    }
    // The base class comes last, so its failure requires only the members to be unbuilt.
    if (!RuxDecoderConstruct(&d->baseClass, plugInOps, codec, receiver))
    {
        Unbuild(d, built);
        return nullptr;
    }
    d->parsePacsi = ParsePacsiDefault;
    d->userData = userData;
    return d;
}

void RuxSvcDecoderDestruct(RuxSvcDecoder* d)
{
    // Must come first: tasks use the lock, cache and decoder that are destroyed below.
    StopDispatching(d);
    // A count of 1 was already reported when that packet arrived, so only larger totals add
    // information.
    if (const uint64_t without = d->packetsWithoutLayerInfo.load(std::memory_order_relaxed);
        without > 1)
        RUX_SVC_LOG(RUX_LOG_INFO,
                    "Source %u: %llu RTP packets had no layer information and were taken as L0.",
                    d->sourceId, static_cast<unsigned long long>(without));
    RuxThreadPoolSetNumThreads(&d->dispatcherPool, 0);
    // No record is in flight any more.
    for (void*& slot : d->spareReceived)
    {
        // The slots can be read without atomics now, and they hold raw storage whose contents were
        // destructed earlier, so only the memory is returned.
        if (slot)
            RuxAllocatorDeallocate(d->allocator, slot, sizeof(ReceivedPacket));
        slot = nullptr;
    }
    Unbuild(d, BUILT_POOL);
    RuxDecoderDestruct(&d->baseClass);
}

// ---- Receiving ----

bool RuxSvcDecoderProcessPacket(RuxSvcDecoder* d, const RuxRtpHeader* rtpHeader,
                                RuxMediaPayload* media)
{
    RuxThreadPool* shared = RuxDecoderGetThreadPool(&d->baseClass);
    // Reports success, so the caller does not take a deliberate drop for an error.
    if (SettingDropAllPackets())
        return true;
    const RuxDataBuffer* packet = PacketBytes(media);
    if (!packet)
    {
        RUX_SVC_LOG(RUX_LOG_ERROR, "Media payload missing packet payload");
        return false;
    }
    ReceivedPacket* r = CopyReceivedPacket(d, rtpHeader, media, packet);
    if (!r)
        return false;
    const bool isIntra = r->isIntra;
    // An intra packet has arrived, so the outstanding request to the sender can be withdrawn.
    if (isIntra)
        RuxDecoderClearFir(&d->baseClass);
    {
        // The counters go up before the record is queued, because a worker may finish it before
        // QueueReceivedPacket even returns; counting afterwards would let them drop below zero.
        Lock lock(d);
        ++d->pendingDispatches;
        if (isIntra)
            ++d->pendingIntraPackets;
    }
    // After success the record belongs to the worker and may already be freed, so it must not be
    // touched again.
    if (QueueReceivedPacket(d, shared, r))
        return true;
    RUX_SVC_LOG(RUX_LOG_ERROR, "Error dispatching recieved packet info to thread pool");
    {
        // No task will run for this record, so both counts are taken back here. Left in place,
        // they would keep the decoder from ever counting as idle and hold back intra requests.
        Lock lock(d);
        --d->pendingDispatches;
        if (isIntra)
            --d->pendingIntraPackets;
    }
    FreeReceivedPacket(d, r);
    return false;
}

// ---- Settings ----

void RuxSvcDecoderSetInterpolationType_(RuxSvcDecoder* d, uint32_t type)
{
    const uint32_t status = RuxH264DecoderSetInterpolationType(&d->decoder, type);
    RUX_ASSERT(status == RUX_H264_STATUS_Success);
}

uint32_t RuxSvcDecoderGetInterpolationType_(RuxSvcDecoder* d)
{
    return RuxH264DecoderGetInterpolationType(&d->decoder);
}

void RuxSvcDecoderSetInterpolationType(RuxSvcDecoder* d, uint32_t type)
{
    RuxSvcDecoderSetInterpolationType_(d, type);
}

uint32_t RuxSvcDecoderGetInterpolationType(RuxSvcDecoder* d)
{
    return RuxSvcDecoderGetInterpolationType_(d);
}

void RuxSvcDecoderSetPacsiParser(RuxSvcDecoder* d, RuxSvcDecoderPacsiParser parser)
{
    d->parsePacsi = parser;
}

void RuxSvcDecoderSetEventCallback(RuxSvcDecoder* d, RuxSvcDecoderEventCallback callback)
{
    // ProcessReceivedPacket holds the same lock while it handles a packet, so the change cannot
    // collide with it.
    Lock lock(d);
    d->eventCallback = callback;
}

void RuxSvcDecoderSetEventContext(RuxSvcDecoder* d, uint64_t value)
{
    Lock lock(d);
    d->eventContext = value;
}

uint64_t RuxSvcDecoderGetEventContext(RuxSvcDecoder* d)
{
    Lock lock(d);
    return d->eventContext;
}

namespace rux::svcdecoder
{
// ---- Letters and messages ----

char LayerLetter(uint8_t dLevel)
{
    // Level 0 gives L, 1 gives S and 2 gives T, since the letters count on from R; 255 is printed
    // as an asterisk.
    if (dLevel == 255)
        return '*';
    return dLevel == 0 ? 'L' : static_cast<char>('R' + dLevel);
}

char LevelLetter(const RuxSvcDecoderCacheEntry* e)
{
    return e->isIntraPart ? 'I' : static_cast<char>('0' + e->tLevel);
}

char NeededLetter(uint32_t tLayerNeeded)
{
    return tLayerNeeded == RUX_SVC_DECODER_NEED_INTRA ? 'I' : static_cast<char>('0' + tLayerNeeded);
}

// Takes printf-style arguments for the reason. Text beyond 511 characters is cut off, and nothing
// is formatted when the level is disabled.
void LogNotDecoding(RuxSvcDecoder* d, const RuxSvcDecoderCacheEntry* e, uint32_t level,
                    const char* reasonFormat, ...)
{
    if (!RuxLogIsEnabled(level, LogCategory()))
        return;
    char reason[512];
    va_list arguments;
    va_start(arguments, reasonFormat);
    std::vsnprintf(reason, sizeof reason, reasonFormat, arguments);
    va_end(arguments);
    RUX_SVC_LOG(level, "Not decoding %c%c packet seq %d ts %lu length %lu from source %u: %s",
                LayerLetter(e->dLevel), LevelLetter(e), e->rtpSeq,
                static_cast<unsigned long>(e->rtpTimestamp),
                static_cast<unsigned long>(CacheEntryLength(e)), d->sourceId, reason);
}

// ---- Cache ----

RuxSvcDecoderCacheEntry* GetCacheEntry(RuxSvcDecoder* d, uint16_t seq)
{
    // The slot may be empty or hold another number: with 1024 slots, 5 and 1029 share slot 5.
    // Callers that need this very packet use GetHeldEntry or compare rtpSeq themselves.
    return RuxVector_RuxSvcDecoderCacheEntryAt(&d->cache, seq % GetCacheSize(d));
}

RuxSvcDecoderCacheEntry* GetHeldEntry(RuxSvcDecoder* d, uint16_t seq)
{
    RuxSvcDecoderCacheEntry* e = GetCacheEntry(d, seq);
    return e->isValid && e->rtpSeq == seq ? e : nullptr;
}

bool CacheEntryHasPayload(const RuxSvcDecoderCacheEntry* e)
{
    return e->payload.block != nullptr;
}

void CacheEntryClearPayload(RuxSvcDecoderCacheEntry* e)
{
    // Constructing again right away leaves an empty but valid buffer, so the entry can later be
    // assigned or destructed as usual. The other fields stay untouched.
    RuxDataBufferDestruct(&e->payload);
    RuxDataBufferConstruct(&e->payload, 0, nullptr);
}

size_t CacheEntryLength(const RuxSvcDecoderCacheEntry* e)
{
    return RuxDataBufferGetLength(&e->payload);
}

// Frees the bytes of packets before rtpSeq but leaves their entries valid, so a retransmission of
// one of them is still recognised and ignored. rtpSeq must not be later than the latest received
// number nor more than one cache length before it.
void ClearCacheBefore(RuxSvcDecoder* d, uint16_t rtpSeq)
{
    const uint16_t start = static_cast<uint16_t>(d->latestReceivedSeq - GetCacheSize(d));
    RUX_ASSERT(!SeqLess(d->latestReceivedSeq, rtpSeq));
    RUX_ASSERT(!SeqLess(rtpSeq, start));
    RUX_SVC_LOG(RUX_LOG_DEBUG, "source %u: purging cache entries in range [%d, %d).", d->sourceId,
                start, rtpSeq);
    for (uint16_t s = start; SeqLess(s, rtpSeq); ++s)
    {
        // The first number walked shares its slot with the latest packet: with 1024 slots and 2000
        // as the latest, the walk starts at 976. The check on the stored number keeps the newer
        // packet's bytes from being freed.
        RuxSvcDecoderCacheEntry* e = GetHeldEntry(d, s);
        if (e && CacheEntryHasPayload(e))
            CacheEntryClearPayload(e);
    }
}

// ---- Intra requests and reset ----

void RequestIntra(RuxSvcDecoder* d)
{
    Lock lock(d);
    d->lastIntraRequest = RuxTimeGetCurrentMonotonicTime();
    // An intra packet waiting in the queue may already answer the need, so no request goes out
    // then. The time above is updated either way.
    if (d->pendingIntraPackets == 0)
        RuxDecoderSendFir(&d->baseClass);
}

void DecoderReset(RuxSvcDecoder* d)
{
    // Drops the half-decoded picture in the embedded decoder first, as the packets that would
    // complete it are about to be thrown away.
    d->codecCalls->abandonPicture(d->codecCalls->context, &d->decoder);
    const size_t size = GetCacheSize(d);
    for (size_t i = 0; i < size; ++i)
    {
        RuxSvcDecoderCacheEntry* e = RuxVector_RuxSvcDecoderCacheEntryAt(&d->cache, i);
        // Clearing the bytes is not enough: an entry left valid would make a new packet with the
        // same number look like a retransmission.
        CacheEntryClearPayload(e);
        e->isValid = false;
    }
    std::memset(d->haveLatestTl0PicIdx, 0, sizeof d->haveLatestTl0PicIdx);
    d->numTIds = 0;
    d->numTl0Layers = 0;
    d->activeLayers = 0;
    d->targetLayers = 0;
    d->curFrameLayers = 0;
    d->curFrameLayersCompleted = 0;
    d->tl0LayersCompleted = 0;
    d->overRateFrames = 0;
    // With no latest packet, the next one is accepted whatever its number and timestamp and
    // defines the new window.
    d->haveLatestReceived = false;
    d->haveDecoded = false;
    d->haveLateSeq = false;
    d->haveIntraStartSeq = false;
    d->haveUndisplayedFrame = false;
    // The reference pictures no longer match what follows, so decoding waits for an intra picture.
    // The reset does not request one itself; UpdateCachePosition does so when its packet does not
    // start one.
    d->tLayerNeeded = RUX_SVC_DECODER_NEED_INTRA;
    d->lastIntraRequest = RuxTimeGetCurrentMonotonicTime();
    RuxClockRateTrackerReset(&d->clockRateTracker);
    ++d->generation;
    RUX_SVC_LOG(RUX_LOG_INFO, "Reset decoder for source %u.", d->sourceId);
}

bool IsStaleTimestamp(const RuxSvcDecoder* d, uint32_t ts)
{
    return d->haveLatestReceived && TimestampLess(d->latestReceivedTimestamp, ts);
}
}  // namespace rux::svcdecoder
