// The decision the scan applies to each cached packet: is it there and complete, may it join the
// running decode, does it continue the TL0 chain, is it too old, is its temporal level allowed,
// is its layer the next one, and is an intra packet the first of its frame.

#include "RuxAssert.h"
#include "RuxH264Rtp.h"
#include "RuxSvcDecoderInternal.h"

namespace rux::svcdecoder
{
namespace
{
// Samples after which a new TL0 frame hints at a wrapped TL0 index: 5 s (video), 120 s (sharing).
constexpr uint32_t kTl0CycleVideo = 450000;
constexpr uint32_t kTl0CycleApplication = 10800000;
constexpr uint32_t kApplicationSource = 2;
// How long a decoder that waits for an intra picture waits before it asks for one again.
constexpr RuxTime kIntraRequestInterval = 1000000000;

// Both fragment walks use this to decide whether x can belong to the same fragmented unit as ref.
// They start at ref itself, so the first call compares an entry with itself and tests little more
// than its payload.
bool FragmentMatch(RuxSvcDecoder* d, const RuxSvcDecoderCacheEntry* ref,
                   const RuxSvcDecoderCacheEntry* x, const char* direction)
{
    if (x->packetType != RUX_H264_RTP_PACKET_TYPE_FU_A)
    {
        RUX_SVC_LOG(RUX_LOG_WARNING,
                    "Found packet seq=%d ts=%lu from source %u with non-fragment type %s when "
                    "searching for fragmentation unit %s for seq=%d.",
                    x->rtpSeq, Ts(x->rtpTimestamp), d->sourceId,
                    RuxH264RtpPacketTypeGetName(x->packetType), direction, ref->rtpSeq);
        return false;
    }
    // Levels count only when both packets carry them. A fragment without layer information reads
    // as level 0 and would otherwise be refused next to a fragment of level 2 from the same slice.
    const bool levelsDiffer =
        ref->haveLevelInfo && x->haveLevelInfo &&
        (x->tLevel != ref->tLevel || x->dLevel != ref->dLevel || x->qLevel != ref->qLevel);
    if (x->isIntraPart != ref->isIntraPart || x->rtpTimestamp != ref->rtpTimestamp || levelsDiffer)
    {
        RUX_SVC_LOG(RUX_LOG_WARNING,
                    "Found %c%c packet seq=%d ts=%lu not matching %c%c packet seq=%d ts=%lu from "
                    "source %u when searching for fragmentation unit %s.",
                    LayerLetter(x->dLevel), LevelLetter(x), x->rtpSeq, Ts(x->rtpTimestamp),
                    LayerLetter(ref->dLevel), LevelLetter(ref), ref->rtpSeq, Ts(ref->rtpTimestamp),
                    d->sourceId, direction);
        return false;
    }
    // An entry stays in the cache after its payload is emptied, so being present is not enough:
    // one emptied fragment makes the whole unit impossible to reassemble.
    if (!CacheEntryHasPayload(x))
    {
        RUX_SVC_LOG(RUX_LOG_INFO,
                    "Found %c%c packet seq=%d ts=%lu from source %u with no cached data when "
                    "searching for fragmentation unit %s for seq=%d.",
                    LayerLetter(x->dLevel), LevelLetter(x), x->rtpSeq, Ts(x->rtpTimestamp),
                    d->sourceId, direction, ref->rtpSeq);
        return false;
    }
    return true;
}

// The layer letter of a spatial-layer index (-1 gives '*').
char IndexLetter(int32_t s)
{
    // The cast turns -1 into 255, the value LayerLetter receives for "no layer".
    return LayerLetter(static_cast<uint8_t>(s));
}

// The TL0 index recorded for the layer at the entry's dependency id (the index of messages that
// name the previous TL0 frame by layer).
int LatestTl0PicIdxAtDLevel(const RuxSvcDecoder* d, const RuxSvcDecoderCacheEntry* e)
{
    // The modulo keeps any 8-bit dependency id inside the 128-entry array, so 130 reads slot 2.
    // The result is used in log messages only and decides nothing.
    return d->latestTl0PicIdx[e->dLevel % RUX_SVC_DECODER_MAX_SLAYERS_PER_TID];
}

// Decides whether a packet whose TL0 index is one past the recorded one may start the next TL0
// frame. CheckTl0Index calls it with s equal to 0, after matching the IDR picture id, so s is a
// valid array index here.
bool CheckNewTl0Frame(RuxSvcDecoder* d, const RuxSvcDecoderCacheEntry* e, int32_t s)
{
    const int latestIdx = d->latestTl0PicIdx[s];
    // A packet of a higher temporal level that already names the next index depends on a TL0 frame
    // that has not begun decoding, so it has to wait for that frame.
    if (e->tLevel != 0)
    {
        LogNotDecoding(d, e, RUX_LOG_DEBUG,
                       "packet has TL0 index %d when latest %c TL0 index is %d.", e->tl0PicIdx,
                       IndexLetter(s), latestIdx);
        return false;
    }
    // The setting changes how complete the previous TL0 frame must be. With 3 target layers and 1
    // completed, the packet is refused when the setting is off. When it is on, the completed base
    // layer is enough, provided all 3 target layers are active.
    const bool multiple = SettingMultipleConcealment();
    if (!multiple && d->tl0LayersCompleted < d->targetLayers)
    {
        LogNotDecoding(d, e, RUX_LOG_DEBUG,
                       "previous TL0 frame (index %d) has completed only %d layers (of target %d).",
                       LatestTl0PicIdxAtDLevel(d, e), d->tl0LayersCompleted, d->targetLayers);
        return false;
    }
    if (multiple && d->tl0LayersCompleted == 0)
    {
        LogNotDecoding(d, e, RUX_LOG_DEBUG,
                       "previous TL0 frame (index %d) has not completed its base layer (multiple "
                       "concealment is enabled).",
                       LatestTl0PicIdxAtDLevel(d, e));
        return false;
    }
    if (multiple && d->activeLayers < d->targetLayers)
    {
        LogNotDecoding(d, e, RUX_LOG_DEBUG,
                       "only %d layers active (of %d target) (multiple concealment is enabled).",
                       d->activeLayers, d->targetLayers);
        return false;
    }
    const bool application = d->sourceType == kApplicationSource;
    const uint32_t threshold = application ? kTl0CycleApplication : kTl0CycleVideo;
    // Unsigned subtraction stays right when the RTP timestamp wraps: from 0xFFFFFF00 to 0x00000100
    // gives 512 samples. A distance above the threshold is only logged, because the 8-bit index
    // may have gone round unnoticed; the packet is still accepted.
    const uint32_t behind = e->rtpTimestamp - d->tl0Timestamp;
    if (behind > threshold)
        RUX_SVC_LOG(RUX_LOG_WARNING,
                    "TL0 sequence cycle?  Previous TL0 frame (index %d) for source %u is %lu "
                    "samples older (%lu vs. %lu) than %c%c packet %d (index %d), threshold for %s "
                    "is %lu samples",
                    latestIdx, d->sourceId, Ts(behind), Ts(d->tl0Timestamp), Ts(e->rtpTimestamp),
                    LayerLetter(e->dLevel), LevelLetter(e), e->rtpSeq, e->tl0PicIdx,
                    application ? "application" : "video", Ts(threshold));
    return true;
}
}  // namespace

// Returns the position of the (dLevel, qLevel) pair in the row of tId, or -1 when the temporal id
// or the pair is unknown. The position is not limited by maxSLayers, so a caller that needs that
// limit has to test it, as CheckDQLayer does.
int32_t FindSLayer(const RuxSvcDecoder* d, uint32_t tId, uint8_t dLevel, uint8_t qLevel)
{
    // numTIds bounds the rows in use and the constant bounds the array, so a tId from the stream
    // cannot index past either.
    if (tId >= d->numTIds || tId >= RUX_SVC_DECODER_MAX_TIDS)
        return -1;
    const RuxSvcDecoderSLayerRow& row = d->sLayerTable[tId];
    for (uint64_t i = 0; i < row.count; ++i)
        if (row.dLevel[i] == dLevel && row.qLevel[i] == qLevel)
            return static_cast<int32_t>(i);
    return -1;
}

// Gives -1 for an unknown temporal id, which differs from 0 for a row without layers. A row of 5
// pairs with maxSLayers 3 gives 3.
int32_t GetNumSLayersForTId(const RuxSvcDecoder* d, uint32_t tId)
{
    if (tId >= d->numTIds || tId >= RUX_SVC_DECODER_MAX_TIDS)
        return -1;
    const uint64_t count = d->sLayerTable[tId].count;
    return static_cast<int32_t>(count < d->maxSLayers ? count : d->maxSLayers);
}

// Runs the checks in a fixed order: presence, timestamp, completeness, then either the test
// against the running decode or the full chain of TL0 index, age, temporal level, layer and intra
// start. Later checks rely on earlier ones, so the order matters. The result is not "was decoded":
// true is also returned for many packets that are passed over.
bool ProcessCachedPacket(RuxSvcDecoder* d, uint16_t seq)
{
    RuxSvcDecoderCacheEntry* e = GetHeldEntry(d, seq);
    // A missing number gives false in single-layer mode. In SVC mode it gives true, since the lost
    // packet may belong to a layer that later packets do not need.
    if (!e)
        return !d->isAvc;
    // Skipping started entries keeps a packet from being dispatched twice; an empty payload means
    // it was already decoded or dropped.
    if (e->decodeStarted || !CacheEntryHasPayload(e))
        return true;
    if (IsStaleTimestamp(d, e->rtpTimestamp))
    {
        // Only crafted timestamps make an entry look newer than every received one.
        LogNotDecoding(d, e, RUX_LOG_INFO,
                       "timestamp is newer than latest received timestamp %lu; dropping as stale.",
                       Ts(d->latestReceivedTimestamp));
        CacheEntryClearPayload(e);
        return true;
    }
    uint16_t lastSeq = seq;
    uint64_t reassemblySize = 0;
    // An FU-A unit is represented by its start fragment: middle and end fragments fail here and
    // are passed over. On success lastSeq tells DispatchToDecoder how far the unit reaches.
    if (!CheckFragmentation(d, e, &lastSeq, &reassemblySize))
        return true;
    bool isLateTl0 = false;
    // While a decode runs, only packets of that same layer and picture may join it, so the index,
    // age and layer checks below are not repeated for them.
    if (d->packetsDecoding > 0)
    {
        if (!CheckCurrentDecode(d, e, &isLateTl0))
            return false;
        return DispatchToDecoder(d, e, isLateTl0, lastSeq, reassemblySize);
    }
    // A refused packet gives false at temporal level 0 and true above it. With a latest index of
    // 10, a base-layer packet with index 12 breaks the chain: at level 0 the result is false, at
    // level 2 it is true.
    if (e->haveIdrIdAndTl0PicIdx && !CheckTl0Index(d, e))
        return e->tLevel > 0;
    if (!CheckPacketAge(d, e) || !CheckTLayer(d, e) || !CheckDQLayer(d, e, &isLateTl0))
        return true;
    if (e->isIntraPart && !CheckIntra(d, e))
        return false;
    return DispatchToDecoder(d, e, isLateTl0, lastSeq, reassemblySize);
}

// Walks forward from a start fragment to the one with the end bit and adds up the size of the
// rebuilt NAL unit. The outputs are written only when true is returned. For a packet that is not
// FU-A, the size 0 means that nothing has to be reassembled.
bool CheckFragmentation(RuxSvcDecoder* d, const RuxSvcDecoderCacheEntry* e, uint16_t* lastSeq,
                        uint64_t* reassemblySize)
{
    if (e->packetType != RUX_H264_RTP_PACKET_TYPE_FU_A)
    {
        *lastSeq = e->rtpSeq;
        *reassemblySize = 0;
        return true;
    }
    if (!e->fuStartBit)
        return false;
    // The rebuilt unit has one NAL header byte in place of the two FU-A header bytes of each
    // fragment. Fragments of 1002, 1002 and 502 bytes give 1 + 1000 + 1000 + 500 = 2501.
    uint64_t size = 1;
    // The cast matters because the addition is done in int: after 65535 the end must be 0, not
    // 65536, which a 16-bit counter would never reach. The loop compares with != for the same
    // reason, as < would fail across the wrap.
    const uint16_t end = static_cast<uint16_t>(d->latestReceivedSeq + 1);
    for (uint16_t i = e->rtpSeq; i != end; ++i)
    {
        const RuxSvcDecoderCacheEntry* x = GetHeldEntry(d, i);
        // A gap is no error yet: the missing fragment may still arrive, so nothing is dropped and
        // no intra frame is requested.
        if (!x)
            break;
        if (!FragmentMatch(d, e, x, "end"))
        {
            RUX_SVC_LOG(RUX_LOG_INFO,
                        "Error searching for last fragment of %c%c slice ts=%lu from source %u "
                        "after seq %d: %s.",
                        LayerLetter(e->dLevel), LevelLetter(e), Ts(e->rtpTimestamp), d->sourceId,
                        e->rtpSeq, e->tLevel != 0 ? "ignoring" : "requesting Intra");
            // Pictures of higher temporal levels build on level 0, so a broken level 0 unit needs
            // an intra frame, while a broken unit above it can be skipped.
            if (e->tLevel == 0)
                RequestIntra(d);
            return false;
        }
        // Every cached FU-A parsed, so it holds at least its two header bytes.
        size += CacheEntryLength(x) - 2;
        if (x->fuEndBit)
        {
            *lastSeq = i;
            *reassemblySize = size;
            return true;
        }
    }
    RUX_SVC_LOG(RUX_LOG_DEBUG,
                "Didn't find last fragment of %c%c slice ts=%lu from source %u after seq %d: "
                "ignoring",
                LayerLetter(e->dLevel), LevelLetter(e), Ts(e->rtpTimestamp), d->sourceId,
                e->rtpSeq);
    return false;
}

// Walks backward from a fragment to the one with the start bit. The first member of the result
// tells whether it was found and the second is its number. On failure the third is false for a
// gap, and true when the walk left the cache or met a packet that does not match.
FirstFragment FindFirstFragment(RuxSvcDecoder* d, const RuxSvcDecoderCacheEntry* e)
{
    for (uint16_t i = e->rtpSeq;; --i)
    {
        // This test bounds the loop, which has no other limit. With a latest number of 2000 and a
        // cache size of 1024, the walk stops at 976, whose slot may by then belong to a newer
        // packet.
        if (SeqDistance(i, d->latestReceivedSeq) >= GetCacheSize(d))
        {
            RUX_SVC_LOG(RUX_LOG_INFO,
                        "Packet seq=%d from source %u is too old for receive cache (latest "
                        "seq=%d, cache size=%lu) when searching for fragementation unit start "
                        "before seq=%d.",
                        i, d->sourceId, d->latestReceivedSeq,
                        static_cast<unsigned long>(GetCacheSize(d)), e->rtpSeq);
            return {false, 0, true};
        }
        const RuxSvcDecoderCacheEntry* x = GetHeldEntry(d, i);
        if (!x)
            return {false, 0, false};
        if (!FragmentMatch(d, e, x, "start"))
            return {false, 0, true};
        if (x->fuStartBit)
            return {true, i, false};
    }
}

// Requires a decode in progress. Returns true only for a packet with the timestamp, dependency id
// and quality id being decoded, and not even then while an IDR start is decoding. Refused packets
// keep their payload for a later scan.
bool CheckCurrentDecode(RuxSvcDecoder* d, const RuxSvcDecoderCacheEntry* e, bool* isLateTl0)
{
    RUX_ASSERT(d->packetsDecoding != 0);
    // Both timestamps are compared because the running decode need not be of the current frame: it
    // can be filling in a layer of an earlier TL0 frame.
    const bool ofCurrentFrame =
        e->rtpTimestamp == d->curFrameTimestamp && e->rtpTimestamp == d->decodingTimestamp;
    *isLateTl0 = e->tLevel == 0 && !ofCurrentFrame && e->rtpTimestamp == d->tl0Timestamp &&
                 d->numTIds > 0 && d->tl0LayersCompleted <= FindSLayer(d, 0, e->dLevel, e->qLevel);
    if (e->rtpTimestamp == d->decodingTimestamp && e->dLevel == d->decodingDLevel &&
        e->qLevel == d->decodingQLevel && !d->decodingIdrStart)
        return true;
    if (*isLateTl0)
    {
        // Keeps the lowest late sequence number, whatever order the packets are examined in: 105
        // followed by 103 leaves 103.
        d->lateSeq = d->haveLateSeq ? SeqMin(d->lateSeq, e->rtpSeq) : e->rtpSeq;
        d->haveLateSeq = true;
    }
    RUX_SVC_LOG(RUX_LOG_DEBUG,
                "Not decoding %s%c%c packet seq %d ts %lu length %lu from source %u: %lu decode "
                "tasks active of frame with ts %lu d=%u q=%u%s.",
                *isLateTl0 ? "late " : "", LayerLetter(e->dLevel), LevelLetter(e), e->rtpSeq,
                Ts(e->rtpTimestamp), static_cast<unsigned long>(CacheEntryLength(e)), d->sourceId,
                static_cast<unsigned long>(d->packetsDecoding), Ts(d->decodingTimestamp),
                d->decodingDLevel, d->decodingQLevel, d->decodingIdrStart ? " (IDR start)" : "");
    return false;
}

// Checks that a packet continues the chain of TL0 frames. Only non-intra base-layer packets are
// tested; true for the others means "no objection", and the later checks still apply to them.
bool CheckTl0Index(RuxSvcDecoder* d, const RuxSvcDecoderCacheEntry* e)
{
    RUX_ASSERT(e->haveIdrIdAndTl0PicIdx && e->haveLevelInfo);
    if (e->isIntraPart)
        return true;
    // The lookup uses temporal id 0 even for a higher-level packet, because the index it carries
    // names a TL0 frame. An unknown layer (-1) passes here and is dealt with by CheckDQLayer.
    const int32_t s = FindSLayer(d, 0, e->dLevel, e->qLevel);
    if (s != 0)
        return true;
    if (d->targetLayers <= s)
    {
        LogNotDecoding(d, e, RUX_LOG_DEBUG,
                       "packet is SLyr %d (%c) when only %d target layers (%d active layers).", s,
                       IndexLetter(s), d->targetLayers, d->activeLayers);
        return true;
    }
    if (!d->haveLatestTl0PicIdx[s])
        return true;
    // Indexes can be compared only within the same IDR period, so a different picture id refuses
    // the packet even if its index happens to fit.
    if (e->idrPicId != d->latestIdrPicId[s])
    {
        LogNotDecoding(d, e, RUX_LOG_DEBUG,
                       "packet has IDR Pic Id %d when latest %c IDR Pic Id index is %d.",
                       e->idrPicId, IndexLetter(s), d->latestIdrPicId[s]);
        return false;
    }
    const int latestIdx = d->latestTl0PicIdx[s];
    if (e->tl0PicIdx == latestIdx)
    {
        if (e->tLevel != 0 && d->tl0LayersCompleted == 0)
        {
            LogNotDecoding(d, e, RUX_LOG_DEBUG,
                           "previous TL0 frame (index %d) has not completed its base layer.",
                           latestIdx);
            return false;
        }
        // One index cannot name two frames. If index 7 was recorded for timestamp 90000 and a
        // level 0 packet brings index 7 with 93000, the chain was lost in between, and only an
        // intra frame restores it.
        if (e->tLevel == 0 && e->rtpTimestamp != d->tl0Timestamp)
        {
            LogNotDecoding(d, e, RUX_LOG_INFO,
                           "Packet TL0 index %d == current TL0 index, but current TL0 frame "
                           "timestamp is %lu.  Requesting Intra.",
                           e->tl0PicIdx, Ts(d->tl0Timestamp));
            RequestIntra(d);
            return false;
        }
        return true;
    }
    // The cast makes the index wrap in 8 bits, so 0 is the successor of 255. Any larger step means
    // a TL0 frame is missing.
    if (e->tl0PicIdx != static_cast<uint8_t>(latestIdx + 1))
    {
        LogNotDecoding(d, e, RUX_LOG_DEBUG,
                       "packet has TL0 index %d when latest %c TL0 index is %d.", e->tl0PicIdx,
                       IndexLetter(s), latestIdx);
        return false;
    }
    return CheckNewTl0Frame(d, e, s);
}

// Drops packets that waited too long, but only above temporal level 0: intra and level 0 packets
// are kept at any age because later pictures depend on them. Packets without layer information
// count as level 0.
bool CheckPacketAge(RuxSvcDecoder* d, RuxSvcDecoderCacheEntry* e)
{
    if (e->isIntraPart || !e->haveLevelInfo || e->tLevel == 0)
        return true;
    // ProcessCachedPacket dropped every entry that looks newer than the latest received one.
    RUX_ASSERT(!TimestampLess(d->latestReceivedTimestamp, e->rtpTimestamp));
    const bool ofCurrentFrame = e->rtpTimestamp == d->curFrameTimestamp;
    // Once the current frame has a layer, its further packets are accepted whatever their age.
    if (ofCurrentFrame && d->curFrameLayers > 0)
        return true;
    const RuxTime age = RuxTimeGetCurrentMonotonicTime() - e->receiveTime;
    if (age <= SettingMaxPacketAge(e->tLevel))
        return true;
    LogNotDecoding(d, e, RUX_LOG_INFO, "too long since received (%ld ms).",
                   static_cast<long>(age / 1000000));
    // An overdue packet of the current frame is refused but keeps its payload, so a later scan can
    // still take it once curFrameLayers is above 0.
    if (!ofCurrentFrame)
        CacheEntryClearPayload(e);
    return false;
}

// tLayerNeeded is the highest temporal level allowed now, or one of the two special values 8 and
// 9. With 1, levels 0 and 1 pass and a level 2 packet is refused and emptied.
bool CheckTLayer(RuxSvcDecoder* d, RuxSvcDecoderCacheEntry* e)
{
    const uint32_t needed = d->tLayerNeeded;
    if (needed == RUX_SVC_DECODER_NEED_NOTHING)
        return true;
    if (needed == RUX_SVC_DECODER_NEED_INTRA)
    {
        if (e->isIntraPart)
            return true;
    }
    else
    {
        RUX_ASSERT(d->tLayerNeeded < RUX_H264_MAX_TEMPORAL_LYRS);
        if (e->tLevel <= needed)
            return true;
    }
    // Waiting for an intra picture, the decoder asks again once a second: the one it asked for
    // may have been lost, refused by the sender as a repetition, or its start dropped by a reset
    // (a forged run's copies among the key picture's packets), and while the packets carry their
    // layer starts and ends nothing else asks.
    const bool askAgain =
        needed == RUX_SVC_DECODER_NEED_INTRA && !e->isIntraPart &&
        RuxTimeGetCurrentMonotonicTime() - d->lastIntraRequest >= kIntraRequestInterval;
    // The first condition has no time limit here: without start and end flags, each refused
    // non-intra packet asks until something has been decoded. The second is the once-a-second
    // repeat.
    const bool requestIntra =
        (!e->haveStartEndFlags && !d->haveDecoded && !e->isIntraPart) || askAgain;
    LogNotDecoding(d, e, RUX_LOG_DEBUG, "tLayer %c is needed.  %s%s.", NeededLetter(needed),
                   e->tLevel != 0 ? "Discarding" : "Preserving in buffer",
                   requestIntra ? " and requesting Intra" : "");
    // Level 0 packets stay cached so that a later scan can use them; higher levels are given up at
    // once.
    if (e->tLevel != 0)
        CacheEntryClearPayload(e);
    if (requestIntra)
        RequestIntra(d);
    return false;
}

// Decides whether the packet's layer is the next one to decode. The cases go from no decode yet,
// through no layer table, to the table lookup, and each assumes that the earlier ones did not
// apply. isLateTl0 becomes true only when the packet completes an earlier TL0 frame.
bool CheckDQLayer(RuxSvcDecoder* d, const RuxSvcDecoderCacheEntry* e, bool* isLateTl0)
{
    *isLateTl0 = false;
    if (!d->haveDecoded)
    {
        // Decoding can begin only with an intra packet of the base layer. Without layer
        // information the packet is taken as the base layer.
        if (e->isIntraPart && (!e->haveLevelInfo || (e->dLevel == 0 && e->qLevel == 0)))
            return true;
        LogNotDecoding(d, e, RUX_LOG_DEBUG, "not LI when nothing decoded.");
        return false;
    }
    // Without a layer table no layer order can be checked, so only packets older than the current
    // frame are refused.
    if (d->numTIds == 0)
    {
        if (!TimestampLess(e->rtpTimestamp, d->curFrameTimestamp))
            return true;
        LogNotDecoding(d, e, RUX_LOG_DEBUG, "currently decoding frame with ts %lu.",
                       Ts(d->curFrameTimestamp));
        return false;
    }
    const int32_t s = FindSLayer(d, e->tLevel, e->dLevel, e->qLevel);
    // The sign is tested before the cast, since -1 would become 4294967295 and be reported as
    // exceeding maxSLayers.
    if (s >= 0 && static_cast<uint32_t>(s) >= d->maxSLayers)
    {
        LogNotDecoding(d, e, RUX_LOG_DEBUG,
                       "S layer is %d when decoder configured to support only %u layers", s,
                       d->maxSLayers);
        return false;
    }
    if (!e->isIntraPart)
    {
        // An intra frame is worth asking for only when the level 0 packet is not newer than the
        // latest TL0 frame. With that frame at 90000, a packet at 90000 can ask and one at 93000
        // cannot.
        const bool requestIntra =
            e->tLevel == 0 && !TimestampLess(d->tl0Timestamp, e->rtpTimestamp);
        if (s == -1)
        {
            LogNotDecoding(d, e, RUX_LOG_DEBUG, "d=%d q=%d is not a known S Layer for TL %d.%s",
                           e->dLevel, e->qLevel, e->tLevel,
                           requestIntra ? "  Requesting Intra." : "");
            if (requestIntra)
                RequestIntra(d);
            return false;
        }
        if (d->activeLayers <= s)
        {
            const bool ask = requestIntra && d->targetLayers <= s;
            LogNotDecoding(d, e, RUX_LOG_DEBUG,
                           "S layer %d is not active (%d layers active, %d layers target).%s", s,
                           d->activeLayers, d->targetLayers, ask ? "  Requesting Intra." : "");
            if (ask)
                RequestIntra(d);
            return false;
        }
    }
    // Layers of one picture are decoded strictly in order: with curFrameLayers at 2, only layer
    // index 2 is accepted, as each layer may be predicted from the one below.
    if (e->rtpTimestamp == d->curFrameTimestamp)
    {
        if (s == d->curFrameLayers)
            return true;
        LogNotDecoding(d, e, RUX_LOG_DEBUG, "currently decoding layer %d (%c).", d->curFrameLayers,
                       IndexLetter(d->curFrameLayers));
        return false;
    }
    if (e->tLevel == 0 && e->rtpTimestamp == d->tl0Timestamp)
    {
        if (!e->isIntraPart && d->activeLayers <= s)
        {
            LogNotDecoding(d, e, RUX_LOG_DEBUG,
                           "layer %c (%d) is not active (%d layers active, %d layers target).",
                           IndexLetter(s), s, d->activeLayers, d->targetLayers);
            return false;
        }
        // The TL0 frame can be behind the current one. If it stands at 90000 with 1 layer
        // completed while the current frame is at 93000, its layer index 1 is still accepted,
        // marked as late.
        if (s == d->tl0LayersCompleted)
        {
            *isLateTl0 = true;
            return true;
        }
        LogNotDecoding(d, e, RUX_LOG_DEBUG, "currently decoding %c0.",
                       IndexLetter(d->tl0LayersCompleted));
        return false;
    }
    // A new picture has to start with its base layer and be newer than the current frame, at any
    // temporal level.
    if (s == 0 && TimestampLess(d->curFrameTimestamp, e->rtpTimestamp))
        return true;
    // A TL0 frame may arrive after a newer picture of a higher level. With the current frame at
    // 96000 and the last TL0 at 90000, a base-layer TL0 packet at 93000 is accepted, so the chain
    // can go on.
    if (e->tLevel == 0 && s == 0 && TimestampLess(d->tl0Timestamp, e->rtpTimestamp))
        return true;
    LogNotDecoding(d, e, RUX_LOG_DEBUG, "currently decoding frame with ts %lu.",
                   Ts(d->curFrameTimestamp));
    return false;
}

// Keeps decoding from starting in the middle of an intra frame. A packet passes if its TL0 frame
// has already begun, if it marks a layer start, or if it has no start and end flags to judge by.
// haveDecoded is tested first because tl0Timestamp means nothing before the first decode.
bool CheckIntra(RuxSvcDecoder* d, const RuxSvcDecoderCacheEntry* e)
{
    RUX_ASSERT(e->isIntraPart);
    if ((d->haveDecoded && e->rtpTimestamp == d->tl0Timestamp) || !e->haveStartEndFlags ||
        e->layerStart)
        return true;
    LogNotDecoding(d, e, RUX_LOG_DEBUG, "packet is not first packet of Intra frame.");
    return false;
}
}  // namespace rux::svcdecoder
