// Layer state after a successful decode, the layer table read from the scalability information,
// and the delivery of the current frame's picture with its freshness and clock-rate rules.

#include <algorithm>

#include "RuxH264DqTable.h"
#include "RuxH264PlugIn.h"
#include "RuxH264Rtp.h"
#include "RuxH264Status.h"
#include "RuxSource.h"
#include "RuxString.h"
#include "RuxSvcDecoderInternal.h"
#include "RuxVideoFrame.h"
#include "RuxYuv420Image.h"

namespace rux::svcdecoder
{
namespace
{
// Gives the level letter printed in the log lines: 'I' for an intra frame, whatever its temporal
// level, otherwise the level as one digit, so level 2 prints as '2'. Adding to '0' yields a digit
// for levels 0 to 9 only.
char FrameLevelLetter(const RuxSvcDecoder* d)
{
    return d->curFrameIsIntra ? 'I' : static_cast<char>('0' + d->curFrameTLevel);
}

// Fits a value to the %lu of the log formats. Where unsigned long has 32 bits, as on Windows, a
// larger value loses its upper half, so the result is for printing and not for arithmetic.
unsigned long Ul(uint64_t v)
{
    return static_cast<unsigned long>(v);
}

struct Seconds
{
    long long seconds;
    long nanos;
};
// Cuts a nanosecond time into whole seconds and the remainder, for the "%lld.%09ld" log format:
// 2500000000 becomes 2 and 500000000 and prints as 2.500000000. The nine-digit padding is what
// keeps small remainders in the right decimal place.
Seconds Split(RuxTime t)
{
    return {static_cast<long long>(t / 1000000000), static_cast<long>(t % 1000000000)};
}

// Passes the target layer count to the codec. A failure is only logged: activeLayers and
// targetLayers keep their new values and nothing is retried here, so the next attempt comes with
// the next change that UpdateLayerCounts makes.
void SetDecoderLayers(RuxSvcDecoder* d)
{
    // The mode depends on whether the active count has already reached the target, so both counts
    // must have their final values before this call.
    const uint32_t mode = d->activeLayers == d->targetLayers ? 1 : 2;
    const uint32_t status = d->codecCalls->setNumSLyrsToDecode(
        d->codecCalls->context, &d->decoder, static_cast<uint32_t>(d->targetLayers), mode);
    if (status != 0)
        RUX_SVC_LOG(RUX_LOG_ERROR,
                    "Set num dependency layers = (%u, mode %d) (%d active layers) for frame ts %lu "
                    "failed: %s (Err #%d).",
                    static_cast<unsigned>(d->targetLayers), static_cast<int>(mode), d->activeLayers,
                    Ul(d->curFrameTimestamp), RuxH264GetStatusString(status),
                    static_cast<int>(status));
    else
        RUX_SVC_LOG(RUX_LOG_DEBUG,
                    "Set num dependency layers = (%u, mode %d) (%d active layers) for frame ts "
                    "%lu.",
                    static_cast<unsigned>(d->targetLayers), static_cast<int>(mode), d->activeLayers,
                    Ul(d->curFrameTimestamp));
}

// Adjusts the active and target layer counts after a decode. The steps build on each other: an
// intra picture first sets the active count, a TL0 packet then corrects both counts against the
// layer table, and the final comparison uses the corrected values. The codec is told once, at the
// end.
void UpdateLayerCounts(RuxSvcDecoder* d, const RuxSvcDecoderCacheEntry* e, bool isVcl,
                       bool isLateTl0, int32_t layersComplete, int32_t n)
{
    bool changed = false;
    // An intra picture can start any number of layers, so the active count may go up or down here.
    // This is the only step in the function that raises it; zero completed layers leave it alone.
    if (e->isIntraPart && isVcl && layersComplete != 0 && d->activeLayers != layersComplete)
    {
        RUX_SVC_LOG(RUX_LOG_DEBUG,
                    "I frame of source %u has decoded %d layers; setting %d layers active (was "
                    "%d).",
                    d->sourceId, layersComplete, layersComplete, d->activeLayers);
        d->activeLayers = static_cast<int8_t>(layersComplete);
        changed = true;
    }
    // An n of -1 means there is no layer count to compare with. A late TL0 packet is left out as
    // well, since its count belongs to an earlier frame than the current one.
    if (e->tLevel == 0 && !isLateTl0 && n != -1)
    {
        // A TL0 picture that is not intra can lower the active count but not raise it. With 3
        // active layers and n = 2 the count becomes 2; with 2 active and n = 3 it stays 2, and the
        // check further down asks for an intra picture.
        if (!e->isIntraPart && d->activeLayers > n)
        {
            RUX_SVC_LOG(RUX_LOG_DEBUG,
                        "TL0 frame of source %u has %d layers; setting %d layers active (was %d).",
                        d->sourceId, n, n, d->activeLayers);
            d->activeLayers = static_cast<int8_t>(n);
            changed = true;
        }
        // The target follows n downwards on any TL0 packet but upwards only on an intra one. With
        // a target of 2 and n = 3, an inter packet leaves 2 in place, while an intra packet sets
        // 3.
        if (d->targetLayers > n || (e->isIntraPart && d->targetLayers != n))
        {
            RUX_SVC_LOG(RUX_LOG_DEBUG,
                        "TL0 frame of source %u has %d layers; setting %d layers as target (was "
                        "%d).",
                        d->sourceId, n, n, d->targetLayers);
            d->targetLayers = static_cast<int8_t>(n);
            changed = true;
        }
        // Layers that are wanted but not active need an intra picture to start. If an intra frame
        // set the target to 3 but completed only 2 layers, the next TL0 inter packet with n = 3
        // gets here with 3 > 2 and requests one.
        if (!e->isIntraPart && d->targetLayers > d->activeLayers)
        {
            RUX_SVC_LOG(RUX_LOG_DEBUG,
                        "TL0 frame of source %u has %d layers target, %d active: requesting Intra.",
                        d->sourceId, d->targetLayers, d->activeLayers);
            RequestIntra(d);
        }
    }
    // Called after both counts have settled, so the codec does not see a half-updated pair. A
    // target of 0 is not sent to it.
    if (changed && d->targetLayers != 0)
        SetDecoderLayers(d);
}

// Tells whether the current frame has all the layers it will be shown with, so that it can be
// displayed at once instead of when the next frame starts.
bool FrameComplete(const RuxSvcDecoder* d, const RuxSvcDecoderCacheEntry* e, int32_t s, int32_t n,
                   int32_t layersComplete)
{
    // With a layer table in place, a packet whose layer is not listed there cannot complete a
    // frame.
    if (s == -1 && d->numTIds != 0)
        return false;
    // A stream without layer information (an AVC stream, such as a share, whichever mode the
    // decoder is in: it carries no scalability information) has one layer: its intra picture is
    // whole once the decoder completes that layer, and is shown then. Waiting for the next
    // picture held it back by a whole picture interval, and a share that sends a picture only
    // now and then (a still screen, a sharer starved on a busy machine) had each picture dropped
    // as too late once the next came. With a layer table an intra frame that completed fewer
    // layers than the table lists still waits for the next frame to start.
    if (e->isIntraPart)
        return layersComplete == n || (d->numTIds == 0 && layersComplete != 0);
    if (d->numTIds == 0)
        return layersComplete == d->activeLayers;
    // The frame needs no more layers than its temporal level has, nor more than are active. If the
    // table lists 3 layers and 2 are active, it is complete at 2; if the level lists 1 and 2 are
    // active, it is complete at 1.
    return layersComplete == std::min<int32_t>(n, d->activeLayers);
}
}  // namespace

// Brings the decoder state up to date after one NAL unit was decoded, then displays the current
// frame if that unit completed it. Every path returns true. The display step can let go of the
// lock, so decoder state read before it may be out of date afterwards.
bool RuxSvcDecoderOnDecoded_(RuxSvcDecoder* d, const RuxSvcDecoderCacheEntry* e,
                             const RuxDataBuffer* nal, bool isVcl, bool isLateTl0,
                             int32_t layersComplete)
{
    const char* plus = e->packetType == RUX_H264_RTP_PACKET_TYPE_FU_A ? "+" : "";
    const unsigned long length = Ul(RuxDataBufferGetLength(nal));
    const unsigned nalType = RuxH264RtpPacketGetNalType(nal);
    RUX_SVC_LOG(RUX_LOG_INFO,
                "Decode %c%c source %u length %lu RTP seq %u%s timestamp %lu type %u succeeded: "
                "%d layers complete.",
                LayerLetter(e->dLevel), LevelLetter(e), d->sourceId, length, e->rtpSeq, plus,
                Ul(e->rtpTimestamp), nalType, layersComplete);
    // The sequence number only moves forward: a packet that arrives late and is decoded after its
    // successors leaves it alone. The very first decode sets it without a comparison, as there is
    // nothing to compare with yet.
    if (!d->haveDecoded || SeqLess(d->lastDecodedSeq, e->rtpSeq))
        d->lastDecodedSeq = e->rtpSeq;
    d->haveDecoded = true;
    // NAL type 6 is SEI, which carries the scalability information. The table is refreshed before
    // the two lookups below, so that they find this packet's layer and layer count in the new
    // table.
    if (nalType == 6 && !d->isAvc)
        UpdateLayerInfo(d);

    const int32_t s = FindSLayer(d, e->tLevel, e->dLevel, e->qLevel);
    const int32_t n = GetNumSLayersForTId(d, e->tLevel);
    // Decodes can finish out of order. If the same frame already has 3 completed layers and this
    // decode reports 2, going on would set the count back, so the rest of the update is skipped.
    // The sequence number and layer table above have been updated by then.
    if (!isLateTl0 && e->rtpTimestamp == d->curFrameTimestamp &&
        d->curFrameLayersCompleted > layersComplete)
    {
        RUX_SVC_LOG(RUX_LOG_INFO,
                    "Skipping state update following decoding for %c%c source %u length %lu RTP "
                    "seq %u%s timestamp %lu type %u, due to race: frame completed %d layers, %d "
                    "layers completed when this decode finished.",
                    LayerLetter(e->dLevel), LevelLetter(e), d->sourceId, length, e->rtpSeq, plus,
                    Ul(e->rtpTimestamp), nalType, d->curFrameLayersCompleted, layersComplete);
        return true;
    }
    // The same guard for a late TL0 packet, checked against the TL0 frame's own count because the
    // current frame is already a different one.
    if (isLateTl0 && e->rtpTimestamp == d->tl0Timestamp && d->tl0LayersCompleted > layersComplete)
    {
        RUX_SVC_LOG(RUX_LOG_INFO,
                    "Skipping state update following decoding for late %c%c source %u length %lu "
                    "RTP seq %u%s timestamp %lu type %u, due to race: TL0 frame completed %d "
                    "layers, %d layers completed when this decode finished.",
                    LayerLetter(e->dLevel), LevelLetter(e), d->sourceId, length, e->rtpSeq, plus,
                    Ul(e->rtpTimestamp), nalType, d->tl0LayersCompleted, layersComplete);
        return true;
    }
    if (!isLateTl0)
    {
        // Set for units other than slices too, while the layer counts change only with slice data.
        // A frame of which only such units arrived therefore reaches the display step with no
        // layers and is discarded there.
        d->haveUndisplayedFrame = true;
        if (isVcl)
            d->curFrameLayers = d->curFrameLayersCompleted = layersComplete;
    }
    if (e->tLevel == 0)
    {
        // Records the IDR and TL0 picture indices of this layer, with which later packets can be
        // checked for a gap in the TL0 chain. Without a layer index there is no slot to write to.
        if (e->haveIdrIdAndTl0PicIdx && s != -1)
        {
            d->latestIdrPicId[s] = e->idrPicId;
            d->latestTl0PicIdx[s] = e->tl0PicIdx;
            d->haveLatestTl0PicIdx[s] = true;
        }
        else if (s != -1 && (e->rtpTimestamp != d->tl0Timestamp || d->tl0LayersCompleted == s))
        {
            // A TL0 packet without PACSI breaks the chain of its layer.
            d->haveLatestTl0PicIdx[s] = false;
        }
        // Must come after the chain check above, which compares the layer index with the count
        // from before this decode. Updated earlier, the comparison with s would see this packet's
        // own layer as already complete.
        if (isVcl)
            d->tl0LayersCompleted = layersComplete;
    }
    // Cleared before UpdateLayerCounts, which may call RequestIntra: in the opposite order this
    // line would overwrite a need recorded by that request.
    d->tLayerNeeded = RUX_SVC_DECODER_NEED_NOTHING;
    UpdateLayerCounts(d, e, isVcl, isLateTl0, layersComplete, n);

    // Late TL0 data never triggers a display, since it does not belong to the current frame. An
    // unknown layer is accepted only when there is no layer table at all, as in a plain AVC
    // stream.
    if (isVcl && !isLateTl0 && (s != -1 || d->numTIds == 0) &&
        FrameComplete(d, e, s, n, layersComplete))
    {
        RuxSvcDecoderDisplayOrResetCurrentFrame_(d);
        RuxSvcDecoderWakeupDispatcher(d);
    }
    return true;
}

// Rebuilds the layer tables from the codec's current scalability information. sLayerTable lists,
// per temporal level, the layers that are present, and the position in a row is the layer index.
// tl0LayerInfo lists every TL0 layer, including those announced as not present, with the largest
// size and bit rate known for it.
void UpdateLayerInfo(RuxSvcDecoder* d)
{
    const RuxH264ScalabilityInfo* info =
        d->codecCalls->getScalabilityInfo(d->codecCalls->context, &d->decoder);
    const RuxH264LayersNotPresent* lnp =
        d->codecCalls->getLayersNotPresent(d->codecCalls->context, &d->decoder);
    const uint32_t numLayers = info ? info->num_layers_minus1 + 1u : 0;
    // The announced number of layers is checked against the number of entries held, so the loop
    // below cannot read past them. On failure both counts become 0, which makes FrameComplete
    // treat the stream as having a single layer.
    if (!info || numLayers == 0 || numLayers > info->held || !info->layers[0])
    {
        d->numTIds = 0;
        d->numTl0Layers = 0;
        return;
    }
    // Only the counts are cleared; old level values in the rows do not matter because readers stop
    // at the count.
    for (RuxSvcDecoderSLayerRow& row : d->sLayerTable) row.count = 0;
    d->numTIds = 0;
    uint8_t tl0D[RUX_SVC_DECODER_MAX_SLAYERS_PER_TID];
    uint8_t tl0Q[RUX_SVC_DECODER_MAX_SLAYERS_PER_TID];
    uint64_t tl0Count = 0;
    for (uint32_t k = 0; k < numLayers; ++k)
    {
        const RuxH264ScalabilityLayerInfo* lyrCfg = info->layers[k];
        RUX_ASSERT(lyrCfg != NULL);
        bool present = true;
        // The count comes from the stream and is capped at the size of the layer_id array.
        const uint32_t lnpCount =
            lnp ? std::min<uint32_t>(lnp->num_layers, RUX_H264_SEI_MAX_LAYERS) : 0;
        for (uint32_t j = 0; j < lnpCount; ++j)
            if (lnp->layer_id[j] == lyrCfg->layer_id)
                present = false;
        const uint8_t tId = lyrCfg->temporal_id;
        const uint8_t dId = lyrCfg->dependency_id;
        const uint8_t qId = lyrCfg->quality_id;
        RUX_ASSERT(tId < RUX_H264_MAX_TEMPORAL_LYRS);
        if (present)
        {
            // The highest level seen plus one, not the number of distinct levels: layers at levels
            // 0 and 2 give 3, and row 1 stays empty.
            d->numTIds = std::max<uint64_t>(d->numTIds, tId + 1u);
            RuxSvcDecoderSLayerRow& row = d->sLayerTable[tId];
            if (row.count >= RUX_SVC_DECODER_MAX_SLAYERS_PER_TID)
            {
                RUX_SVC_LOG(RUX_LOG_ERROR,
                            "Ignoring layer info for layer t=%d d=%d q=%d for source %u: would be "
                            "sLayer %d for tId, only %d sLayers supported per tId.",
                            tId, dId, qId, d->sourceId, static_cast<int>(row.count),
                            RUX_SVC_DECODER_MAX_SLAYERS_PER_TID);
                // Skips the rest of the loop body too, so a layer that found no room in its row
                // adds no size or bit rate to the TL0 entries.
                continue;
            }
            row.dLevel[row.count] = dId;
            row.qLevel[row.count] = qId;
            ++row.count;
        }
        // Sizes are coded in macroblocks of 16 pixels, minus one: 79 gives 80 * 16 = 1280. A 0
        // stands for a size that was not sent, and PreparePicture leaves its mismatch warning out
        // in that case.
        const uint32_t width =
            lyrCfg->frm_size_info_present_flag ? (lyrCfg->frm_width_in_mbs_minus1 + 1u) * 16u : 0;
        const uint32_t height =
            lyrCfg->frm_size_info_present_flag ? (lyrCfg->frm_height_in_mbs_minus1 + 1u) * 16u : 0;
        const uint32_t bitRate = lyrCfg->bitrate_info_present_flag ? lyrCfg->avg_bitrate : 0;
        if (tId != 0)
        {
            // Finds the TL0 layer with the same dependency and quality ids, whose entry then takes
            // the larger values. With 200 recorded for TL0 and 350 for level 1, the entry becomes
            // 350. The search covers only layers handled so far, so a TL0 layer must be listed
            // before the higher levels built on it.
            uint64_t i = 0;
            while (i < tl0Count && !(tl0D[i] == dId && tl0Q[i] == qId)) ++i;
            if (i == tl0Count)
            {
                RUX_SVC_LOG(RUX_LOG_INFO,
                            "No TL0 SLyr found for tId=%d, dId=%d, qId=%d for source %u", tId, dId,
                            qId, d->sourceId);
                continue;
            }
            RuxSvcDecoderTl0LayerInfo& tl0 = d->tl0LayerInfo[i];
            if (lyrCfg->frm_size_info_present_flag)
            {
                tl0.width = std::max(tl0.width, width);
                tl0.height = std::max(tl0.height, height);
            }
            if (lyrCfg->bitrate_info_present_flag)
                tl0.bitRate = std::max(tl0.bitRate, bitRate);
            continue;
        }
        if (tl0Count >= RUX_SVC_DECODER_MAX_SLAYERS_PER_TID)
        {
            RUX_SVC_LOG(RUX_LOG_ERROR,
                        "Ignoring layer info for layer t=%d d=%d q=%d for source %u: would be "
                        "sLayer %d for tl0 full layer, only %d sLayers supported.",
                        tId, dId, qId, d->sourceId, static_cast<int>(tl0Count),
                        RUX_SVC_DECODER_MAX_SLAYERS_PER_TID);
            continue;
        }
        // The id arrays and tl0LayerInfo share one index, which is how the search above gets from
        // a pair of ids to its entry.
        tl0D[tl0Count] = dId;
        tl0Q[tl0Count] = qId;
        d->tl0LayerInfo[tl0Count] = {width, height, bitRate};
        d->numTl0Layers = ++tl0Count;
    }
    RUX_SVC_LOG(RUX_LOG_DEBUG,
                "Layer info updated from SSEI for source %u: %lu temporal layers, %lu active S "
                "layers for TL0, %lu total S layers for TL0.",
                d->sourceId, Ul(d->numTIds), Ul(d->sLayerTable[0].count), Ul(d->numTl0Layers));
}

// Decides whether one decoded picture is shown and returns the measured clock rate for the log.
// The order matters: the age calculation relies on the timestamp check before it, and only
// pictures that pass all earlier checks reach the clock-rate tracker.
DisplayDecision DisplayCurrentFrame(RuxSvcDecoder* d, const RuxH264DecodedImageInfo* info,
                                    RuxTime now)
{
    const uint32_t ts = RuxH264DecodedImageInfoGetTimestamp(info);
    const bool interpolated = RuxH264DecodedImageInfoGetInterpolated(info) != 0;
    const char* interp = interpolated ? "interpolated " : "";
    const char level = FrameLevelLetter(d);
    const Seconds at = Split(now);
    if (!RuxH264DecodedImageInfoGetDisplay(info))
    {
        RUX_SVC_LOG(RUX_LOG_DEBUG,
                    "Not displaying %slevel %c frame from source %u with timestamp %lu at "
                    "monotonic time %lld.%09ld: decoded image info has display == false",
                    interp, level, d->sourceId, Ul(ts), at.seconds, at.nanos);
        return {false, 0};
    }
    // An application share is not shown with missing layers: 1 completed layer with a target of 2
    // drops the picture. Other source types go on and may be shown with concealment.
    if (d->sourceType == RUX_SOURCETYPE_APPLICATION && d->curFrameLayers < d->targetLayers)
    {
        RUX_SVC_LOG(RUX_LOG_DEBUG,
                    "Not displaying %slevel %c frame from source %u with timestamp %lu at "
                    "monotonic time %lld.%09ld: application frame has concealment (frame has "
                    "completed %d layers of %d)",
                    interp, level, d->sourceId, Ul(ts), at.seconds, at.nanos, d->curFrameLayers,
                    d->targetLayers);
        return {false, 0};
    }
    // Timestamps come from the network: a picture that looks newer than the newest received
    // packet can only come from crafted timestamps, and is dropped as stale.
    if (IsStaleTimestamp(d, ts))
    {
        RUX_SVC_LOG(RUX_LOG_INFO,
                    "Not displaying %slevel %c frame from source %u with timestamp %lu at "
                    "monotonic time %lld.%09ld: timestamp is newer than latest received (%lu).",
                    interp, level, d->sourceId, Ul(ts), at.seconds, at.nanos,
                    Ul(d->latestReceivedTimestamp));
        return {false, 0};
    }
    const RuxTime lag = RuxH264PlugInGetMaxDisplayLag(
        d->sourceType == RUX_SOURCETYPE_VIDEO ? RUX_SOURCETYPE_VIDEO : RUX_SOURCETYPE_APPLICATION);
    if (lag != RUX_TIME_INFINITE)
    {
        // Turns the allowed lag into RTP samples: a clock rate of 90000 and a lag of 500000000 ns
        // give 45000. The product, 45000000000000 here, needs 64 bits, hence the casts before
        // multiplying.
        const uint32_t limit = static_cast<uint32_t>(static_cast<uint64_t>(d->clockRate) *
                                                     static_cast<uint64_t>(lag) / 1000000000u);
        // Unsigned subtraction gives the right age across a timestamp wrap: latest 100 and picture
        // 4294967196 give 200. A picture newer than the latest would give a huge age, but the
        // check above has already dropped it. An age equal to the limit is still shown.
        const uint32_t behind = d->latestReceivedTimestamp - ts;
        if (behind > limit)
        {
            const Seconds threshold = Split(lag);
            RUX_SVC_LOG(RUX_LOG_DEBUG,
                        "Not displaying %slevel %c frame from source %u with timestamp %lu at "
                        "monotonic time %lld.%09ld: frame is %lu samples older than latest "
                        "received (%lu vs. %lu), threshold for %s is %lld.%09ld s (%lu samples at "
                        "%lu samples per sec ).",
                        interp, level, d->sourceId, Ul(ts), at.seconds, at.nanos, Ul(behind),
                        Ul(ts), Ul(d->latestReceivedTimestamp),
                        d->sourceType == RUX_SOURCETYPE_APPLICATION ? "application" : "video",
                        threshold.seconds, threshold.nanos, Ul(limit), Ul(d->clockRate));
            return {false, 0};
        }
    }
    // Interpolated pictures leave the tracker and the over-rate counter alone, since their
    // timestamps would distort a rate measured on decoded ones. The all-ones value marks that no
    // rate was measured.
    if (interpolated)
        return {true, ~0ull};
    // The rate is read before this picture is entered in the tracker. The update runs even when
    // the check is off or the picture is refused below, so the measurement continues and can come
    // back under the limit.
    const uint64_t rate = RuxClockRateTrackerGetRate(&d->clockRateTracker, ts, now);
    RuxClockRateTrackerUpdate(&d->clockRateTracker, ts, now);
    if (!RuxH264PlugInGetClockRateCheck())
        return {true, rate};
    // Counts consecutive pictures over the limit; a single one within it starts again at 0. With a
    // cutoff of 3, the first two are shown and the third and later ones are refused until the rate
    // drops.
    if (static_cast<uint32_t>(rate) > RuxH264PlugInGetMaxDisplayClockRate())
        ++d->overRateFrames;
    else
        d->overRateFrames = 0;
    if (d->overRateFrames < RuxH264PlugInGetClockRateCutoff())
        return {true, rate};
    RUX_SVC_LOG(RUX_LOG_DEBUG,
                "Not displaying %slevel %c frame from source %u with timestamp %lu at monotonic "
                "time %lld.%09ld: measured clock rate (currently %lu) has been more than %lu for "
                "%lu frames (cutoff is %lu).",
                interp, level, d->sourceId, Ul(ts), at.seconds, at.nanos,
                Ul(static_cast<uint32_t>(rate)), Ul(RuxH264PlugInGetMaxDisplayClockRate()),
                Ul(d->overRateFrames), Ul(RuxH264PlugInGetClockRateCutoff()));
    return {false, rate};
}

namespace
{
// A frame built under the lock and handed to the receiver after it (the receiver's callback
// reaches the renderer's scene, whose lock is taken before this one on the scene's thread), with
// what its "Displaying" line says.
struct PreparedPicture
{
    RuxVideoFrame frame;
    // The frame is given a pointer to this report, so the two are kept together and the frame is
    // destructed first.
    RuxH264SvcFrameLayerInfo layers;
    uint32_t ts;
    uint8_t interpolated;
    // This and the values below are copied under the lock, because the decoder may have moved on
    // to another frame when the line is logged.
    char level;
    int32_t layersDecoded;
    int32_t layersRendered;
    uint64_t rate;
    RuxTime elapsed;
};

// The real decoder hands out at most an interpolated picture before the decoded one.
constexpr uint32_t kMaxPicturesPerFrame = 4;

// Builds the layer report and the frame around the image into out; false when the frame cannot
// be built (counted and logged).
bool PreparePicture(RuxSvcDecoder* d, RuxYuv420Image* image, const RuxH264DecodedImageInfo* info,
                    uint32_t layer, uint64_t rate, PreparedPicture* out)
{
    const uint32_t ts = RuxH264DecodedImageInfoGetTimestamp(info);
    const uint8_t interpolated = RuxH264DecodedImageInfoGetInterpolated(info);
    const RuxSvcDecoderCodecCalls* calls = d->codecCalls;
    const RuxTime elapsed = RuxDecoderGetElapsedTime(&d->baseClass, ts);
    RuxH264SvcFrameLayerInfo& layers = out->layers;
    RuxH264SvcFrameLayerInfoConstruct(&layers, d->activeLayers, d->curFrameTLevel,
                                      RuxH264DecodedImageInfoGetConcealed(info) != 0, d->allocator);
    // The report has 8 slots: it describes the first 8 TL0 layers.
    const uint32_t described =
        static_cast<uint32_t>(std::min<uint64_t>(d->numTl0Layers, RUX_H264_SVC_FRAME_LAYER_SLOTS));
    RuxH264SvcFrameLayerInfoSetNumLayers(&layers, static_cast<int32_t>(described));
    for (uint32_t i = 0; i < described; ++i)
    {
        const RuxSvcDecoderTl0LayerInfo& tl0 = d->tl0LayerInfo[i];
        uint16_t left = 0, right = 0, top = 0, bottom = 0;
        RuxSize size;
        bool decodedSize = false;
        // The codec is asked only about active layers. For the others, or when the call fails, the
        // size comes from the layer table, and decodedSize tells the receiver which source was
        // used.
        if (static_cast<int32_t>(i) < d->activeLayers &&
            calls->getSLyrCropOffsets(calls->context, &d->decoder, i, &left, &right, &top,
                                      &bottom) == 0)
        {
            const uint32_t w = calls->getSLyrWidth(calls->context, &d->decoder, i);
            const uint32_t h = calls->getSLyrHeight(calls->context, &d->decoder, i);
            if ((w != tl0.width || h != tl0.height) && w && h && tl0.width && tl0.height)
                RUX_SVC_LOG(RUX_LOG_WARNING,
                            "Decoder reported source %u layer %d has resolution %d x %d, but SSEI "
                            "reports resolution %d x %d",
                            d->sourceId, static_cast<int>(i), static_cast<int>(w),
                            static_cast<int>(h), static_cast<int>(tl0.width),
                            static_cast<int>(tl0.height));
            // Subtracts the cropping from the coded size: a height of 1088 with 8 cropped at the
            // bottom gives 1080. The comparison keeps an oversized crop from wrapping the unsigned
            // result; it yields 0 instead.
            const uint32_t cw = left + right < w ? w - left - right : 0;
            const uint32_t ch = top + bottom < h ? h - top - bottom : 0;
            RuxSizeConstruct(&size, cw, ch, d->allocator);
            decodedSize = true;
        }
        else
        {
            RuxSizeConstruct(&size, tl0.width, tl0.height, d->allocator);
        }
        RuxH264SvcFrameLayerInfoSetLayerSize(&layers, i, &size, decodedSize);
        RuxSizeDestruct(&size);
        RuxH264SvcFrameLayerInfoSetLayerBitRate(&layers, i, static_cast<int32_t>(tl0.bitRate));
        RuxH264SvcFrameLayerInfoSetLayerQp(
            &layers, i, static_cast<uint8_t>(RuxH264DecodedImageInfoGetQp(info, i)));
    }
    // Marks the active layers this frame did not complete: with 1 completed and 3 active, slots 1
    // and 2. The lower bound of 0 matters because the index is cast to unsigned.
    for (int32_t i = std::max(d->curFrameLayers, 0);
         i < d->activeLayers && i < RUX_H264_SVC_FRAME_LAYER_SLOTS; ++i)
        RuxH264SvcFrameLayerInfoSetLayerNotDecoded(&layers, static_cast<uint32_t>(i), true);

    uint16_t aspectW = 0, aspectH = 0;
    if (calls->getSampleAspectRatio(calls->context, &d->decoder, layer, &aspectW, &aspectH) != 0 ||
        aspectW == 0 || aspectH == 0)
    {
        RUX_SVC_LOG(RUX_LOG_DEBUG, "Unable to find pixel aspect ratio in Vui, setting to 1x1");
        aspectW = aspectH = 1;
    }
    const RuxTime wallClock = RuxDecoderGetCaptureTime(&d->baseClass, ts);
    RuxVideoFrame& frame = out->frame;
    if (!RuxVideoFrameConstruct(&frame, image, aspectW, aspectH, elapsed, wallClock, d->allocator))
    {
        RUX_SVC_LOG(RUX_LOG_ERROR,
                    "Unable to construct video frame for frame from source %u with timestamp %lu: "
                    "not displayed.",
                    d->sourceId, Ul(ts));
        // The caller does not advance its count on false, so this picture will not be handed over
        // or destructed later. It is therefore counted here and its layer report released here.
        RuxDecoderCountDecodedFrame(&d->baseClass, interpolated);
        RuxH264SvcFrameLayerInfoDestruct(&layers);
        return false;
    }
    RuxVideoFrameSetSource(&frame, RuxStringCStr(RuxDecoderGetCodecName(&d->baseClass)), &layers);
    RuxVideoFrameSetInterpolated(&frame, interpolated);
    RuxVideoFrameSetQuality(&frame, RuxH264PlugInQualityFromQp(static_cast<uint8_t>(
                                        RuxH264DecodedImageInfoGetQp(info, layer))));
    out->ts = ts;
    out->interpolated = interpolated;
    out->level = FrameLevelLetter(d);
    out->layersDecoded = d->curFrameLayers;
    out->layersRendered = d->activeLayers;
    out->rate = rate;
    out->elapsed = elapsed;
    return true;
}

// Hands the prepared frames to the receiver in order with every level of the lock let go, then
// destructs them. The receiver uses a frame before it returns.
void HandOver(RuxSvcDecoder* d, PreparedPicture* pictures, uint32_t count)
{
    // With nothing to deliver, the lock is not let go at all, and the caller's state stays
    // undisturbed.
    if (count == 0)
        return;
    {
        // The inner scope ends the unlocked stretch before the cleanup and logging below, which
        // use the decoder again.
        Unlocked unlocked(d);
        for (uint32_t k = 0; k < count; ++k)
            RuxDecoderProcessMedia(&d->baseClass, RuxVideoFrameGetFrameBase(&pictures[k].frame));
    }
    for (uint32_t k = 0; k < count; ++k)
    {
        PreparedPicture& p = pictures[k];
        RuxVideoFrameDestruct(&p.frame);
        RuxH264SvcFrameLayerInfoDestruct(&p.layers);
        const Seconds at = Split(p.elapsed);
        RUX_SVC_LOG(RUX_LOG_DEBUG,
                    "Displaying %slevel %c frame from source %u with timestamp %lu at monotonic "
                    "time %lld.%09ld: %d layers decoded, %d rendered; current display clock rate "
                    "%lu.",
                    p.interpolated ? "interpolated " : "", p.level, d->sourceId, Ul(p.ts),
                    at.seconds, at.nanos, p.layersDecoded, p.layersRendered, Ul(p.rate));
    }
}
}  // namespace

// Fetches the current frame's pictures from the codec, prepares those that may be shown, closes
// the frame and then delivers them. It must be called with the lock held, and HandOver lets go of
// that lock in between. Calling it again for the same closed frame does nothing.
void RuxSvcDecoderDisplayOrResetCurrentFrame_(RuxSvcDecoder* d)
{
    if (!d->haveUndisplayedFrame)
        return;
    // Without a completed or an active layer there is no picture to fetch, and activeLayers - 1
    // below would be no valid index. The codec is told to drop the picture, and the frame is
    // closed so that it is not tried again.
    if (d->curFrameLayers <= 0 || d->activeLayers <= 0)
    {
        d->codecCalls->abandonPicture(d->codecCalls->context, &d->decoder);
        RUX_SVC_LOG(RUX_LOG_DEBUG,
                    "Discarding level %c frame from source %u with timestamp %lu: no complete "
                    "layers.",
                    FrameLevelLetter(d), d->sourceId, Ul(d->curFrameTimestamp));
        d->haveUndisplayedFrame = false;
        d->curFrameLayers = 0;
        return;
    }
    // The top active layer is fetched even if the frame completed fewer: with 3 active and 2
    // completed it is still layer 2, and the picture is then expected to be flagged as concealed.
    const uint32_t layer = static_cast<uint32_t>(d->activeLayers - 1);
    const RuxSvcDecoderCodecCalls* calls = d->codecCalls;
    // Only the first numPrepared entries hold constructed frames; HandOver uses and destructs
    // exactly those.
    PreparedPicture prepared[kMaxPicturesPerFrame];
    uint32_t numPrepared = 0;
    uint8_t more = 1;
    while (more)
    {
        if (numPrepared == kMaxPicturesPerFrame)
        {
            RUX_SVC_LOG(RUX_LOG_WARNING,
                        "More than %u pictures for frame from source %u with timestamp %lu: the "
                        "rest is not displayed.",
                        kMaxPicturesPerFrame, d->sourceId, Ul(d->curFrameTimestamp));
            break;
        }
        RuxYuv420Image image;
        if (!RuxYuv420ImageConstructDefault(&image, d->allocator))
        {
            RUX_SVC_LOG(RUX_LOG_ERROR, "Unable to construct YUV Image object");
            HandOver(d, prepared, numPrepared);
            return;
        }
        RuxH264DecodedImageInfo info;
        RuxH264DecodedImageInfoConstructDefault(&info);
        // Reset before every call, so the loop continues only if the codec asks for it again.
        more = 0;
        const uint32_t status =
            calls->getYuv420Image(calls->context, &d->decoder, layer, &image, &info, &more);
        if (status != 0)
        {
            const char* intra = d->curFrameIsIntra ? " Intra" : "";
            // An error is expected while the decoder still waits for an intra picture, or for a
            // lower temporal level than this frame's, such as level 0 during a level 2 frame. It
            // is then logged as information and not as an error. Pictures prepared before the
            // failure are still delivered after the loop.
            if ((d->tLayerNeeded == RUX_SVC_DECODER_NEED_INTRA && !d->curFrameIsIntra) ||
                d->tLayerNeeded < d->curFrameTLevel)
                RUX_SVC_LOG(RUX_LOG_INFO,
                            "Decoder error getting image layer %d for TL%d%s frame from source %u "
                            "with timestamp %lu: %s (Err #%d) when TLayer needed is %c",
                            static_cast<int>(layer), d->curFrameTLevel, intra, d->sourceId,
                            Ul(d->curFrameTimestamp), RuxH264GetStatusString(status),
                            static_cast<int>(status), NeededLetter(d->tLayerNeeded));
            else
                RUX_SVC_LOG(RUX_LOG_ERROR,
                            "Decoder error getting image layer %d for TL%d%s frame from source %u "
                            "with timestamp %lu: %s (Err #%d)",
                            static_cast<int>(layer), d->curFrameTLevel, intra, d->sourceId,
                            Ul(d->curFrameTimestamp), RuxH264GetStatusString(status),
                            static_cast<int>(status));
            RuxH264DecodedImageInfoDestruct(&info);
            RuxYuv420ImageDestruct(&image);
            break;
        }
        const RuxTime now = RuxTimeGetCurrentMonotonicTime();
        const uint32_t ts = RuxH264DecodedImageInfoGetTimestamp(&info);
        const bool interpolated = RuxH264DecodedImageInfoGetInterpolated(&info) != 0;
        if (!interpolated)
        {
            if (ts != d->curFrameTimestamp)
                RUX_SVC_LOG(RUX_LOG_WARNING,
                            "Decoded image timestamp %lu != frame timestamp %lu for frame from "
                            "source %u",
                            Ul(ts), Ul(d->curFrameTimestamp), d->sourceId);
            const bool concealed = RuxH264DecodedImageInfoGetConcealed(&info) != 0;
            // Concealment should be flagged exactly when fewer layers were completed than are
            // active. A mismatch is only logged; the picture still goes on to the display
            // decision.
            if (concealed != (d->curFrameLayers != d->activeLayers))
                RUX_SVC_LOG(RUX_LOG_WARNING,
                            "Decoded image concealment flag %s does not match frames complete (%d "
                            "layers decoded, %d rendered) for frame with timestamp %lu from source "
                            "%u",
                            concealed ? "true" : "false", d->curFrameLayers, d->activeLayers,
                            Ul(d->curFrameTimestamp), d->sourceId);
        }
        const DisplayDecision decision = DisplayCurrentFrame(d, &info, now);
        // A refused picture is counted as decoded here. PreparePicture counts its own failures, so
        // the second branch needs no counting of its own, and a failed slot is reused by the next
        // picture.
        if (!decision.display)
            RuxDecoderCountDecodedFrame(&d->baseClass, interpolated);
        else if (PreparePicture(d, &image, &info, layer, decision.rate, &prepared[numPrepared]))
            ++numPrepared;
        RuxH264DecodedImageInfoDestruct(&info);
        RuxYuv420ImageDestruct(&image);
    }
    // Closed before HandOver because other threads can start the next frame while the lock is
    // free. Clearing these afterwards would wipe out that newer frame's state, and a nested call
    // would deliver this frame twice.
    d->haveUndisplayedFrame = false;
    d->curFrameLayers = 0;
    // The frame is displayed as far as the state goes before the lock is let go.
    HandOver(d, prepared, numPrepared);
}
}  // namespace rux::svcdecoder
