// The scan of the cache after every received packet or wakeup, the decode tasks, the rebuilding
// of NAL units (single, STAP-A members, reassembled FU-A runs), marking and decode failures, and
// the stop before destruction.

#include "RuxAssert.h"
#include "RuxH264Rtp.h"
#include "RuxH264Status.h"
#include "RuxSvcDecoderInternal.h"

namespace rux::svcdecoder
{
namespace
{
// A decode that ends with this status is only logged: tLayerNeeded stays as it is and no intra
// frame is requested.
constexpr uint32_t kStatusUnsupportedSei = 47;
// Logged as information above temporal level 0 and as an error at level 0. The recovery in
// HandleDecodeFailure is the same as for other failures.
constexpr uint32_t kStatusMissingReference = 15;
// An AVC stream stuck further than this behind the newest packet will not recover by itself.
constexpr uint16_t kAvcMaxStall = 4;

// Carries one decode from DispatchToDecoder to DecoderProcessPacket. It names the packet by
// sequence number, not by a pointer to its cache entry, because the entry can change before the
// task gets to run.
struct RuxSvcDecoderDecodeTask
{
    RuxSvcDecoder* d;
    uint16_t rtpSeq;
    bool isLateTl0;
    // Kept from the time of dispatch, so that the task which set decodingIdrStart also clears it,
    // even when the packet has left the cache by then.
    bool isIdrStart;
    // Last packet of a fragment run; used for FU-A packets only.
    uint16_t lastSeq;
    // Capacity of the buffer a FU-A run is joined in. AssembleFragments gives up on a run that
    // needs more.
    uint64_t reassemblySize;
};

// Suffix for sequence numbers in log lines: "20+" says that the NAL unit starts in packet 20 and
// is spread over a fragment run.
const char* Reassembled(const RuxSvcDecoderCacheEntry* e)
{
    return e->packetType == RUX_H264_RTP_PACKET_TYPE_FU_A ? "+" : "";
}

// A packet without level information never counts as an IDR start, since dLevel and qLevel are
// trusted only together with haveLevelInfo.
bool IsIdrStart(const RuxSvcDecoderCacheEntry* e)
{
    return e->isIntraPart && e->haveLevelInfo && e->layerStart && e->dLevel == 0 && e->qLevel == 0;
}

// Gives up the packet's payload but goes on reading its level fields, so the entry itself stays in
// use. A sequence number that is no longer held is skipped without any effect.
void MarkPacketDecoded(RuxSvcDecoder* d, uint16_t seq, bool subsequentFragment)
{
    (void)subsequentFragment;
    RuxSvcDecoderCacheEntry* e = GetHeldEntry(d, seq);
    if (!e)
        return;
    RUX_SVC_LOG(RUX_LOG_DEBUG, "Marked %c%c (rtp seq %d) decoded for source %u",
                LayerLetter(e->dLevel), LevelLetter(e), seq, d->sourceId);
    CacheEntryClearPayload(e);
    // Once the first base layer packet of an intra frame is through, nothing older is needed for
    // decoding, so the cache is emptied up to it.
    if (e->isIntraPart && e->haveStartEndFlags && e->layerStart && e->dLevel == 0)
        ClearCacheBefore(d, seq);
    // From here on the missing payload shows that the packet is done; decodeStarted covers the
    // time between the start of the decode and this point.
    e->decodeStarted = false;
}

// Both ends are included, and the unsigned 16 bit counter carries the loop over the wrap: 65534 to
// 1 marks 65534, 65535, 0 and 1. With first equal to last, one packet is marked.
void MarkPacketsDecoded(RuxSvcDecoder* d, uint16_t first, uint16_t last)
{
    MarkPacketDecoded(d, first, false);
    for (uint16_t s = first; s != last;) MarkPacketDecoded(d, ++s, true);
}

// Decides what the decoder must wait for after a failed decode. It returns true on every path, so
// a codec error counts as a handled packet.
bool HandleDecodeFailure(RuxSvcDecoder* d, const RuxSvcDecoderCacheEntry* e,
                         const RuxDataBuffer* nal, uint32_t status)
{
    const unsigned long length = static_cast<unsigned long>(RuxDataBufferGetLength(nal));
    const unsigned type = RuxH264RtpPacketGetNalType(nal);
    if (status == kStatusUnsupportedSei)
    {
        RUX_SVC_LOG(RUX_LOG_INFO,
                    "Decode %c%c source %u length %lu RTP seq %u%s ts %lu type %u failed: %s (Err "
                    "#%d).  (Ignored.)",
                    LayerLetter(e->dLevel), LevelLetter(e), d->sourceId, length, e->rtpSeq,
                    Reassembled(e), Ts(e->rtpTimestamp), type, RuxH264GetStatusString(status),
                    static_cast<int>(status));
        return true;
    }
    const uint32_t level =
        status == kStatusMissingReference && e->tLevel != 0 ? RUX_LOG_INFO : RUX_LOG_ERROR;
    // Each level has its own limiter, so a flood of information lines cannot hold back the first
    // error line.
    RUX_LOG_LIMITED_BY(&d->decodeFailureLog[level == RUX_LOG_ERROR ? 1 : 0], level,
                       ::rux::svcdecoder::LogCategory(),
                       "Decode %c%c source %u length %lu RTP seq %u%s ts %lu type %u failed: %s "
                       "(Err #%d).",
                       LayerLetter(e->dLevel), LevelLetter(e), d->sourceId, length, e->rtpSeq,
                       Reassembled(e), Ts(e->rtpTimestamp), type, RuxH264GetStatusString(status),
                       static_cast<int>(status));
    // The levels below are still usable, so no intra frame is needed: a failure at level 2 sets
    // tLayerNeeded to 1, and decoding can resume at level 1 or 0. The test for level 0 also keeps
    // the subtraction from going below zero.
    if (!e->isIntraPart && e->tLevel != 0)
    {
        RUX_SVC_LOG(RUX_LOG_INFO, "Marking source %u as needing a temporal level %d frame.",
                    d->sourceId, e->tLevel - 1);
        d->tLayerNeeded = e->tLevel - 1u;
        return true;
    }
    RUX_SVC_LOG(RUX_LOG_INFO, "Requesting Intra and marking source %u as needing an I.",
                d->sourceId);
    // Later frames build on level 0 and on intra frames, so after losing one of them only a new
    // intra frame helps.
    d->tLayerNeeded = RUX_SVC_DECODER_NEED_INTRA;
    RequestIntra(d);
    return true;
}

// True when a result can no longer be applied: the decoder was reset while the decode ran, or
// the newest timestamp moved so far that the packet now looks newer than it.
bool DropStaleResult(RuxSvcDecoder* d, const RuxSvcDecoderCacheEntry* e, uint64_t generation)
{
    // The caller read the generation before it let go of the lock. A different value now means
    // that the state this result belongs to is gone.
    const bool reset = d->generation != generation;
    if (!reset && !IsStaleTimestamp(d, e->rtpTimestamp))
        return false;
    RUX_SVC_LOG(RUX_LOG_INFO, "Dropping result of decoding %c%c source %u RTP seq %u%s ts %lu: %s.",
                LayerLetter(e->dLevel), LevelLetter(e), d->sourceId, e->rtpSeq, Reassembled(e),
                Ts(e->rtpTimestamp),
                reset ? "decoder was reset while it ran"
                      : "timestamp is newer than latest received timestamp");
    return true;
}

// Needs the lock, but gives it up while the codec runs, so d may have changed on return. For the
// same reason entry must be a copy and not point into the cache. The frame state is moved to the
// packet's timestamp first, then the result goes to RuxSvcDecoderOnDecoded_ or
// HandleDecodeFailure.
bool DecodeNalUnit(RuxSvcDecoder* d, const RuxDataBuffer* nal, const RuxSvcDecoderCacheEntry* entry,
                   bool isLateTl0)
{
    RUX_ASSERT(!(isLateTl0 && entry->tLevel != 0));
    const RuxSvcDecoderCacheEntry* e = entry;
    // A new timestamp ends the frame decoded so far. It has to be displayed or reset here, before
    // the lines below overwrite its timestamp and layer counts.
    if (d->haveDecoded && d->haveUndisplayedFrame && !isLateTl0 &&
        e->rtpTimestamp != d->curFrameTimestamp)
        RuxSvcDecoderDisplayOrResetCurrentFrame_(d);
    // A late TL0 packet belongs to a frame before the current one, so the current frame's fields
    // must not move back to it.
    if (!isLateTl0)
    {
        // Further slices and layers of the same frame share its timestamp and must keep adding to
        // the counts; only a new timestamp clears them.
        if (e->rtpTimestamp != d->curFrameTimestamp)
        {
            d->curFrameLayers = 0;
            d->curFrameLayersCompleted = 0;
        }
        d->curFrameTimestamp = e->rtpTimestamp;
        d->curFrameIsIntra = e->isIntraPart;
        d->curFrameTLevel = e->tLevel;
    }
    if (e->tLevel == 0)
    {
        // The TL0 frame is tracked apart from the current one. After TL0 at 9000 and a level 1
        // frame at 12000, tl0Timestamp is still 9000, and a late layer of that frame adds to the
        // right count.
        if (e->rtpTimestamp != d->tl0Timestamp)
            d->tl0LayersCompleted = 0;
        d->tl0Timestamp = e->rtpTimestamp;
    }
    const uint32_t nalPacketType = RuxH264RtpPacketGetType(nal);
    // A PACSI unit describes the other units of its packet and holds no picture data, so the codec
    // does not get it. The frame state above is updated for it all the same.
    if (nalPacketType == RUX_H264_RTP_PACKET_TYPE_PACSI)
        return true;
    const bool isVcl = nalPacketType == RUX_H264_RTP_PACKET_TYPE_SINGLE_VCL;
    // A packet without level information is treated like one of temporal level 0.
    const uint8_t refPath = !e->haveLevelInfo || e->tLevel == 0;
    const uint64_t generation = d->generation;
    const RuxSvcDecoderCodecCalls* calls = d->codecCalls;
    uint32_t layersComplete = 0;
    uint32_t status;
    {
        // The lock is open for the codec call alone, so that other threads can use the decoder
        // state meanwhile. It is held again at the end of the block, before d is read.
        Unlocked unlocked(d);
        status =
            calls->decode(calls->context, &d->decoder, RuxDataBufferGetDataConst(nal),
                          RuxDataBufferGetLength(nal), refPath, e->rtpTimestamp, &layersComplete);
    }
    // Checked before the status: an error from a decode that a reset has overtaken must not
    // request an intra frame or change tLayerNeeded.
    if (DropStaleResult(d, e, generation))
        return true;
    if (status != 0)
        return HandleDecodeFailure(d, e, nal, status);
    return RuxSvcDecoderOnDecoded_(d, e, nal, isVcl, isLateTl0,
                                   static_cast<int32_t>(layersComplete));
}

// Joins the payloads of packets e->rtpSeq to lastSeq, read from the cache and not from e. It
// returns false when a packet is not held, does not parse as FU-A, has a start or end bit in the
// wrong place or does not fit; out may then hold part of a unit.
bool AssembleFragments(RuxSvcDecoder* d, const RuxSvcDecoderCacheEntry* e, uint16_t lastSeq,
                       RuxDataBuffer* out)
{
    if (!RuxDataBufferMakeExclusive(out))
        return false;
    RuxDataBufferSetBitPosition(out, 0);
    RuxDataBuffer fragment;
    RuxDataBufferConstruct(&fragment, 0, nullptr);
    bool assembled = false;
    // The loop has no end condition of its own. It leaves at lastSeq or at the first bad fragment,
    // and i may wrap from 65535 to 0.
    for (uint16_t i = e->rtpSeq;; ++i)
    {
        const RuxSvcDecoderCacheEntry* x = GetHeldEntry(d, i);
        bool start = false;
        bool end = false;
        uint8_t nalHeader = 0;
        if (!x || !RuxH264RtpPacketParseFuA(&x->payload, &fragment, &start, &end, &nalHeader))
            break;
        // The start bit must be set on the first packet and no other, the end bit on the last and
        // no other. In a run from 30 to 32, a start bit on 31 ends the attempt, as two units would
        // be mixed.
        if (start != (i == e->rtpSeq) || end != (i == lastSeq))
            break;
        // The fragments carry the NAL header in split form, so the rebuilt byte is written once,
        // ahead of the first payload.
        if (start)
            RuxDataBufferWriteBits8(out, nalHeader, 8);
        // Tested before each write, with the header byte already counted in out. A unit that fills
        // the buffer exactly still fits. The log line gives the full size at the last fragment and
        // a lower bound before it.
        const size_t needed = RuxDataBufferGetLength(out) + RuxDataBufferGetLength(&fragment);
        if (RuxDataBufferGetCapacity(out) < needed)
        {
            RUX_SVC_LOG(RUX_LOG_INFO,
                        "Fragmented NAL unit in seq=%d-%d ts=%lu from source %u is %s %lu bytes: "
                        "too big for reassembly buffer with size %lu.",
                        e->rtpSeq, lastSeq, Ts(e->rtpTimestamp), d->sourceId,
                        end ? "==" : ">=", static_cast<unsigned long>(needed),
                        static_cast<unsigned long>(RuxDataBufferGetCapacity(out)));
            break;
        }
        RuxDataBufferWriteBuffer(out, &fragment);
        if (i == lastSeq)
        {
            assembled = true;
            break;
        }
    }
    RuxDataBufferDestruct(&fragment);
    return assembled;
}

// Returns false only when the buffer cannot be constructed. A run that cannot be joined gives true
// but is not marked, so decodeStarted stays set on its first packet.
bool DecodeFragmented(RuxSvcDecoder* d, const RuxSvcDecoderCacheEntry* e, bool isLateTl0,
                      uint16_t lastSeq, uint64_t reassemblySize)
{
    RuxDataBuffer unit;
    if (!RuxDataBufferConstruct(&unit, reassemblySize, d->allocator))
        return false;
    if (AssembleFragments(d, e, lastSeq, &unit))
    {
        RUX_SVC_LOG(RUX_LOG_DEBUG,
                    "Decoding fragmented %c%c NAL unit in RTP packets %d - %d ts %lu from source "
                    "%u.",
                    LayerLetter(e->dLevel), LevelLetter(e), e->rtpSeq, lastSeq, Ts(e->rtpTimestamp),
                    d->sourceId);
        // The result is not looked at: the whole run is marked whatever the codec said, so its
        // packets are not decoded twice.
        DecodeNalUnit(d, &unit, e, isLateTl0);
        MarkPacketsDecoded(d, e->rtpSeq, lastSeq);
    }
    RuxDataBufferDestruct(&unit);
    return true;
}

// All members are decoded in packet order with the same entry, so they share its levels and
// timestamp. The packet is marked once, after the last member; when the parse fails it is not
// marked.
bool DecodeAggregated(RuxSvcDecoder* d, const RuxSvcDecoderCacheEntry* e, bool isLateTl0)
{
    RuxVector_RuxDataBuffer nals;
    if (!RuxVector_RuxDataBufferConstructDefault(&nals, d->allocator))
    {
        RUX_SVC_LOG(RUX_LOG_ERROR, "Unable to construct NAL vector for STAP-A RTP packet");
        return false;
    }
    if (!RuxH264RtpPacketParseStapA(&e->payload, &nals))
    {
        RUX_SVC_LOG(RUX_LOG_ERROR, "Error re-parsing STAP-A RTP packet");
        RuxVector_RuxDataBufferDestruct(&nals);
        return false;
    }
    const size_t count = RuxVector_RuxDataBufferSize(&nals);
    RUX_SVC_LOG(RUX_LOG_DEBUG,
                "Decoding %ld aggregated %c%c NAL units in RTP packet %d ts %lu from source %u.",
                static_cast<long>(count), LayerLetter(e->dLevel), LevelLetter(e), e->rtpSeq,
                Ts(e->rtpTimestamp), d->sourceId);
    bool result = true;
    // The call stands to the left of the operator on purpose: with the operands swapped, one false
    // result would skip the remaining members.
    for (size_t i = 0; i < count; ++i)
        result = DecodeNalUnit(d, RuxVector_RuxDataBufferAtConst(&nals, i), e, isLateTl0) && result;
    RuxVector_RuxDataBufferDestruct(&nals);
    MarkPacketDecoded(d, e->rtpSeq, false);
    return result;
}

// e is the caller's copy: the cache entry itself may change while the decoder runs unlocked.
bool DefragmentAndDecode(RuxSvcDecoder* d, const RuxSvcDecoderCacheEntry* e, bool isLateTl0,
                         uint16_t lastSeq, uint64_t reassemblySize)
{
    if (e->packetType == RUX_H264_RTP_PACKET_TYPE_FU_A)
        return DecodeFragmented(d, e, isLateTl0, lastSeq, reassemblySize);
    if (e->packetType == RUX_H264_RTP_PACKET_TYPE_STAP_A)
        return DecodeAggregated(d, e, isLateTl0);
    RUX_SVC_LOG(
        RUX_LOG_DEBUG, "Decoding single %c%c NAL unit in RTP packet %d ts %lu from source %u.",
        LayerLetter(e->dLevel), LevelLetter(e), e->rtpSeq, Ts(e->rtpTimestamp), d->sourceId);
    DecodeNalUnit(d, &e->payload, e, isLateTl0);
    MarkPacketDecoded(d, e->rtpSeq, false);
    return true;
}

// The copy keeps the levels, timestamp and payload steady while the lock is open. Marking works by
// sequence number and so reaches the real entry, if it is still held.
bool DecodeCopyOf(RuxSvcDecoder* d, const RuxSvcDecoderCacheEntry* e, bool isLateTl0,
                  uint16_t lastSeq, uint64_t reassemblySize)
{
    RuxSvcDecoderCacheEntry copy;
    RuxSvcDecoderCacheEntryConstructCopy(&copy, e);
    const bool result = DefragmentAndDecode(d, &copy, isLateTl0, lastSeq, reassemblySize);
    RuxSvcDecoderCacheEntryDestruct(&copy);
    return result;
}

// Runs on a pool thread. The packet is looked up again under the lock, and the decode is skipped
// when the stop has begun or the payload is gone. The counters are taken back in either case,
// since StopDispatching waits for them.
void DecoderProcessPacket(void* argument)
{
    auto* dtp = static_cast<RuxSvcDecoderDecodeTask*>(argument);
    RuxSvcDecoder* d = dtp->d;
    Lock lock(d);
    const RuxSvcDecoderCacheEntry* e = GetHeldEntry(d, dtp->rtpSeq);
    if (!d->stopping && e && CacheEntryHasPayload(e))
        DecodeCopyOf(d, e, dtp->isLateTl0, dtp->lastSeq, dtp->reassemblySize);
    RUX_ASSERT(dtp->d->packetsDecoding != 0);
    --d->packetsDecoding;
    if (dtp->isIdrStart)
        d->decodingIdrStart = false;
    RuxAllocatorDeallocate(d->allocator, dtp, sizeof *dtp);
    // Worked out under the lock, because after Unlock the decoder may be destroyed. Only a thread
    // that still owes the release touches d after that, as the destroying thread is then waiting
    // for it.
    const bool post = IdleAfterStop(d);
    lock.Unlock();
    if (post)
        RuxSemaphoreRelease(&d->idleSemaphore);
}

// Looks for packets that have become decodable without a new arrival, so there is no entry to
// pass. Before the first decode there is no position to scan from.
void WakeupDispatcherAction(void* argument)
{
    auto* d = static_cast<RuxSvcDecoder*>(argument);
    Lock lock(d);
    if (d->haveDecoded)
        ProcessCachedPackets(d, nullptr, 0, false);
    // Taken back only after the scan. Decode tasks dispatched by the scan are counted by then, so
    // the decoder never looks idle in between.
    --d->pendingDispatches;
    const bool post = IdleAfterStop(d);
    lock.Unlock();
    if (post)
        RuxSemaphoreRelease(&d->idleSemaphore);
}

// Picks the first number of a scan. With 100 decoded last and 105 just received, it is the smaller
// of 105 and 101, so 101; an intraStartSeq of 103 raises it to 103.
uint16_t ScanFrom(RuxSvcDecoder* d, const RuxSvcDecoderCacheEntry* e, uint16_t start, bool isNew)
{
    uint16_t from = start;
    // A new slice of the very layer being decoded can run beside it, so the scan starts at that
    // slice without going back. The test of e comes before its use, as a wakeup passes null.
    const bool joinsRunningDecode =
        d->packetsDecoding > 0 && e && isNew && e->rtpTimestamp == d->decodingTimestamp &&
        e->dLevel == d->decodingDLevel && e->qLevel == d->decodingQLevel;
    if (!joinsRunningDecode)
    {
        const uint16_t afterDecoded = static_cast<uint16_t>(d->lastDecodedSeq + 1);
        if (!isNew)
            from = afterDecoded;
        else if (d->haveDecoded)
            from = SeqMin(start, afterDecoded);
        // Goes back for a TL0 layer that was refused earlier, even if it lies before the last
        // decoded packet.
        if (d->haveLateSeq)
            from = SeqMin(from, d->lateSeq);
    }
    // Applied last, so this lower bound also wins over a late packet.
    if (d->haveIntraStartSeq && SeqLess(from, d->intraStartSeq))
        from = d->intraStartSeq;
    return from;
}
}  // namespace

// Offers the packets up to the newest one to ProcessCachedPacket in order until one of them stops
// the scan. Needs the lock. On a wakeup e is null, start is ignored and isNew is false.
void ProcessCachedPackets(RuxSvcDecoder* d, const RuxSvcDecoderCacheEntry* e, uint16_t start,
                          bool isNew)
{
    const uint16_t max = d->latestReceivedSeq;
    // Cleared first, so that a scan which returns early reports 0.
    d->lastScanWalk = 0;
    if (!isNew && !d->haveDecoded)
        return;
    const uint16_t from = ScanFrom(d, e, start, isNew);
    if (SeqLess(max, from))
        return;
    uint16_t s = from;
    // A distance equal to the cache size covers one number more than there are slots. With 512
    // slots and max 1000, an SVC scan would begin at 489, which leaves exactly 512 numbers.
    if (SeqDistance(from, max) >= GetCacheSize(d))
    {
        RUX_SVC_LOG(RUX_LOG_INFO,
                    "StartSeq - MaxSeq range is greater than cache size (start=%d, max=%d, "
                    "size=%lu) for source %u.  Requesting Intra and marking decoder as needing an "
                    "I.",
                    from, max, static_cast<unsigned long>(GetCacheSize(d)), d->sourceId);
        RequestIntra(d);
        d->tLayerNeeded = RUX_SVC_DECODER_NEED_INTRA;
        // Nothing older than one cache length behind the newest packet can be held: an SVC scan
        // passes over those numbers anyway, an AVC scan stops at the first of them.
        if (!d->isAvc)
            s = static_cast<uint16_t>(max - (GetCacheSize(d) - 1));
    }
    if (e)
        RUX_SVC_LOG(RUX_LOG_DEBUG,
                    "Received RTP packet seq %d from source %u; processing packets from %d to %d.",
                    e->rtpSeq, d->sourceId, from, max);
    else
        RUX_SVC_LOG(RUX_LOG_DEBUG,
                    "Received decoder wakeup signal for source %u; processing packets from %d to "
                    "%d.",
                    d->sourceId, from, max);
    // May wrap to 0 when max is 65535. The loop therefore tests for inequality, and the check of
    // from against max above makes sure that it gets there.
    const uint16_t end = static_cast<uint16_t>(max + 1);
    const uint64_t generation = d->generation;
    uint32_t walked = 0;
    bool stopped = false;
    for (; s != end; ++s)
    {
        ++walked;
        // A synchronous decode lets go of the lock; a reset meanwhile ends this scan.
        if (!ProcessCachedPacket(d, s) || d->generation != generation)
        {
            // A reset also ends the loop but is no stall, so it must not lead to an intra request
            // below.
            stopped = d->generation == generation;
            break;
        }
    }
    d->lastScanWalk = walked;
    if (stopped && d->isAvc && SeqDistance(s, max) > kAvcMaxStall)
    {
        RUX_SVC_LOG(RUX_LOG_INFO,
                    "Seq %d failed/missing, more than %d from latest seq %d for AVC source %u.  "
                    "Requesting Intra.",
                    s, kAvcMaxStall, max, d->sourceId);
        RequestIntra(d);
    }
}

// Needs the lock. With a pool it returns true once the task is queued, which says nothing about
// the decode; without one, or when the pool refuses, it decodes on this thread and returns that
// result.
bool DispatchToDecoder(RuxSvcDecoder* d, RuxSvcDecoderCacheEntry* e, bool isLateTl0,
                       uint16_t lastSeq, uint64_t reassemblySize)
{
    RuxThreadPool* pool = RuxDecoderGetThreadPool(&d->baseClass);
    if (!pool || RuxThreadPoolGetNumThreads(pool) == 0)
    {
        // Set before the decode opens the lock, when another scan could come across the same
        // packet.
        e->decodeStarted = true;
        return DecodeCopyOf(d, e, isLateTl0, lastSeq, reassemblySize);
    }
    auto* task = static_cast<RuxSvcDecoderDecodeTask*>(
        RuxAllocatorAllocate(d->allocator, sizeof(RuxSvcDecoderDecodeTask)));
    // Nothing has been changed yet, so the packet is left as not started.
    if (!task)
        return false;
    *task = {d, e->rtpSeq, isLateTl0, IsIdrStart(e), lastSeq, reassemblySize};
    e->decodeStarted = true;
    RUX_SVC_LOG(RUX_LOG_DEBUG,
                "Dispatching %c%c packet RTP seq %d ts %lu from source %u to decoder thread (%lu "
                "already pending).",
                LayerLetter(e->dLevel), LevelLetter(e), e->rtpSeq, Ts(e->rtpTimestamp), d->sourceId,
                static_cast<unsigned long>(d->packetsDecoding));
    // Decodes run in parallel only for slices of one frame and one layer. The first task sets
    // these three values, and the others must match them.
    RUX_ASSERT(d->packetsDecoding == 0 ||
               (e->rtpTimestamp == d->decodingTimestamp && e->dLevel == d->decodingDLevel &&
                e->qLevel == d->decodingQLevel));
    RUX_ASSERT(!d->decodingIdrStart);
    if (d->packetsDecoding == 0)
    {
        d->decodingTimestamp = e->rtpTimestamp;
        d->decodingDLevel = e->dLevel;
        d->decodingQLevel = e->qLevel;
    }
    // The late packet is on its way, so later scans need not go back to it.
    if (d->haveLateSeq && e->rtpSeq == d->lateSeq)
        d->haveLateSeq = false;
    // Counted before queueing, so that the task finds the count it has to take back.
    ++d->packetsDecoding;
    if (task->isIdrStart)
        d->decodingIdrStart = true;
    // Once queued, the task frees itself and must not be touched here.
    if (RuxThreadPoolTryExecute(pool, DecoderProcessPacket, task))
        return true;
    RUX_SVC_LOG(RUX_LOG_WARNING,
                "Unable to dispatch %c%c packet RTP seq %d ts %lu from source %u to decoder thread "
                "pool -- executing synchronously.",
                LayerLetter(e->dLevel), LevelLetter(e), e->rtpSeq, Ts(e->rtpTimestamp),
                d->sourceId);
    // No task will run, so the count, the IDR flag and the memory are taken back here instead of
    // in DecoderProcessPacket.
    const bool result = DecodeCopyOf(d, e, isLateTl0, lastSeq, reassemblySize);
    --d->packetsDecoding;
    if (task->isIdrStart)
        d->decodingIdrStart = false;
    RuxAllocatorDeallocate(d->allocator, task, sizeof *task);
    return result;
}

// The flag is set and the counters are read under one lock. Work still counted then sees the flag
// when it ends, and the last of it releases the semaphore. With nothing counted nobody would
// release it, so there is no wait.
void StopDispatching(RuxSvcDecoder* d)
{
    Lock lock(d);
    d->stopping = true;
    const bool wait = d->packetsDecoding != 0 || d->pendingDispatches != 0;
    lock.Unlock();
    if (wait)
        RuxSemaphoreAcquire(&d->idleSemaphore);
}

// Needs the lock, and is to be asked after the caller has taken back its own count.
bool IdleAfterStop(const RuxSvcDecoder* d)
{
    return d->stopping && d->packetsDecoding == 0 && d->pendingDispatches == 0;
}

}  // namespace rux::svcdecoder

using namespace rux::svcdecoder;

void RuxSvcDecoderWakeupDispatcher(RuxSvcDecoder* d)
{
    {
        Lock lock(d);
        // Counted before queueing, so that StopDispatching also waits for an action that is still
        // in the queue.
        ++d->pendingDispatches;
    }
    // The decoder's own pool gets its single thread here, and only when no shared pool is set.
    RuxThreadPool* shared = RuxDecoderGetThreadPool(&d->baseClass);
    bool queued;
    if (shared)
        queued = RuxThreadPoolTryExecute(shared, WakeupDispatcherAction, d);
    else
        queued = RuxThreadPoolSetNumThreads(&d->dispatcherPool, 1) &&
                 RuxThreadPoolTryExecute(&d->dispatcherPool, WakeupDispatcherAction, d);
    // A queued action takes the count back itself and may already have run, so d is left alone
    // from here.
    if (queued)
        return;
    RUX_SVC_LOG(RUX_LOG_DEBUG, "Error executing wakeup action in thread pool: queue full?");
    Lock lock(d);
    --d->pendingDispatches;
    const bool post = IdleAfterStop(d);
    lock.Unlock();
    if (post)
        RuxSemaphoreRelease(&d->idleSemaphore);
}
