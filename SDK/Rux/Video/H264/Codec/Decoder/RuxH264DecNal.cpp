// RuxH264DecoderDecode: NAL unit dispatch, the choice of layer record and reference row, and the
// completion of layer pictures.
#include "RuxH264DecNal.h"

#include <cstring>

#include "RuxH264Deblock.h"
#include "RuxH264DecRoutines.h"
#include "RuxH264DecSlice.h"
#include "RuxH264DecSyntax.h"
#include "RuxH264Log.h"

namespace
{
// Every line names the public entry, also from the helpers it runs inline.
#define DECODE_LOG(...)                                                                    \
    (::rux::detail::LogUnionTest(RUX_LOG_DEBUG, RuxH264DecoderLogCategory())               \
         ? RuxLogDoFormatted_(RUX_LOG_DEBUG, RuxH264DecoderLogCategory(), RUX_SOURCE_PATH, \
                              __LINE__, "RuxH264DecoderDecode", __VA_ARGS__)               \
         : (void)0)

// Bytes behind every RBSP, so that the entropy decoders may read ahead without running into zero
// bits.
constexpr uint32_t kRbspTail = 500;
constexpr size_t kMaxInputBytes = 100000;
// With the 500-byte tail behind it, the longest accepted RBSP ends at 99500 + 500 = 100000 bytes.
constexpr size_t kMaxRbspBytes = 99500;

enum NalType : uint8_t
{
    kNalSlice = 1,
    kNalSliceIdr = 5,
    kNalSei = 6,
    kNalSps = 7,
    kNalPps = 8,
    kNalPrefix = 14,
    kNalSubsetSps = 15,
    kNalSliceSvc = 20,
};

// Logs a status and hands it back, so that a refusal can be logged and returned in one statement.
uint32_t Fail(uint32_t status)
{
    DECODE_LOG("%s", RuxH264GetStatusString(status));
    return status;
}

// These units choose a layer record and a reference row in DecodeUnit. Parameter sets and SEI skip
// that step, and their layer pointer stays null.
bool IsLayeredUnit(uint8_t type)
{
    return type == kNalSlice || type == kNalSliceIdr || type == kNalPrefix || type == kNalSliceSvc;
}

// The first idle context among the first maxThreads, creating one in an empty slot met first.
RuxH264SliceContext* AcquireSliceContext(RuxH264Decoder* decoder)
{
    // Runs with the decoder mutex held, which keeps two threads from claiming the same context.
    for (uint32_t t = 0; t < decoder->maxThreads; ++t)
    {
        // A reference to the array element, so that the assignment below fills the decoder's own
        // slot.
        RuxH264SliceContext*& slot = decoder->sliceCtx[t];
        if (!slot)
        {
            auto* context = static_cast<RuxH264SliceContext*>(
                RuxAllocatorAllocate(decoder->allocator, sizeof(RuxH264SliceContext)));
            if (!context)
                return nullptr;
            if (!RuxH264SliceContextConstruct(context, decoder->allocator))
            {
                RuxAllocatorDeallocate(decoder->allocator, context, sizeof *context);
                return nullptr;
            }
            // The slot is filled only after construction succeeded. A failure leaves it empty, and
            // a later call tries again.
            slot = context;
        }
        if (slot->idle)
        {
            // Claimed while the mutex is held. A thread that enters while DecodeSliceUnit has
            // given the mutex up therefore passes over this context.
            slot->idle = 0;
            return slot;
        }
    }
    return nullptr;
}

// Marks the context idle again on every way out of a NAL unit's handling. The decoder mutex is
// held whenever it runs.
class SliceContextLease
{
public:
    explicit SliceContextLease(RuxH264SliceContext* context) : context_(context) {}
    ~SliceContextLease() { context_->idle = 1; }
    // A second lease on the same context would mark it idle while the first still uses it.
    SliceContextLease(const SliceContextLease&) = delete;
    SliceContextLease& operator=(const SliceContextLease&) = delete;

private:
    RuxH264SliceContext* context_;
};

// Copies the header with its extension fields, so it suits types 14 and 20. Types 1 and 5 have no
// extension, and copying their zeros would wipe what a prefix unit left in the record.
void CopyHeader(RuxH264SQLyrData* layer, const RuxH264NalUnitHeader& h)
{
    layer->nal_ref_idc = h.nal_ref_idc;
    layer->nal_unit_type = h.nal_unit_type;
    layer->idr_flag = h.idr_flag;
    layer->priority_id = h.priority_id;
    layer->no_inter_layer_pred_flag = h.no_inter_layer_pred_flag;
    layer->dependency_id = h.dependency_id;
    layer->quality_id = h.quality_id;
    layer->temporal_id = h.temporal_id;
    layer->use_ref_base_pic_flag = h.use_ref_base_pic_flag;
    layer->discardable_flag = h.discardable_flag;
    layer->output_flag = h.output_flag;
}

// Type 5 says it by itself; type 20 says it through idr_flag from the extension. The header is
// zeroed before each unit, so the flag reads 0 where no extension was parsed.
bool IsIdr(const RuxH264NalUnitHeader& h)
{
    return h.nal_unit_type == kNalSliceIdr || h.idr_flag;
}

// Changes the macroblock counts and no samples. Afterwards RuxH264FinishLayers no longer sees
// these layers as partial. Empty places in the row are skipped.
void MarkRowComplete(RuxH264SQLyrData** row, uint32_t count)
{
    for (uint32_t k = 0; k < count; ++k)
        if (row[k])
            row[k]->decodedMbs = row[k]->numMbs;
}

// 90 kHz RTP timestamps wrap every 13 hours: a is older than b when it lies within half the
// range before it.
bool TimestampBefore(uint32_t a, uint32_t b)
{
    // The unsigned difference wraps with the clock: for a = 0xFFFFFFF0 and b = 0x10 it is
    // 0xFFFFFFE0, or -32 when signed, so a is older although its number is larger.
    return static_cast<int32_t>(a - b) < 0;
}

// The reference row of a non-IDR unit on the reference path. 0 to go on; kStop (status 0, nothing
// decoded) for a picture older than the newest; 57 without rows.
constexpr uint32_t kStop = 0xFFFFFFFF;

// Tries three choices in order: the entry that already has this timestamp, a free row, and last
// the newest entry, which is taken over. Entries are appended, so the last one is the newest.
uint32_t ChooseReferenceRow(RuxH264Decoder* d, uint32_t timestamp)
{
    for (uint32_t k = 0; k < d->numRefEntries; ++k)
        if (d->refEntries[k].timestamp == timestamp)
        {
            d->curRefEntry = k;
            return RUX_H264_STATUS_Success;
        }
    if (d->numRefEntries < d->maxDRFrames)
        for (uint32_t r = 0; r < d->maxDRFrames; ++r)
        {
            // Entry and row numbers drift apart. With entries on rows 0 and 1, releasing the first
            // moves row 1 to entry 0, and the next picture becomes entry 1 on row 0.
            if (d->refRowInUse[r])
                continue;
            const uint32_t k = d->numRefEntries++;
            d->refEntries[k] = {timestamp, r};
            d->refRowOf[k] = d->sqLyrDataRListBuff[r];
            d->refRowInUse[r] = 1;
            d->curRefEntry = k;
            return RUX_H264_STATUS_Success;
        }
    // Without this return the subtraction below would wrap to 0xFFFFFFFF and index far outside the
    // entries.
    if (d->numRefEntries == 0)
        return RUX_H264_STATUS_CannotConcealAnymore;
    const uint32_t newest = d->numRefEntries - 1;
    // An equal timestamp cannot get here, since the first loop has already matched it.
    if (TimestampBefore(timestamp, d->refEntries[newest].timestamp))
        return kStop;
    // The newest picture is abandoned for this one.
    d->refEntries[newest].timestamp = timestamp;
    MarkRowComplete(d->refRowOf[newest], d->maxSLyrs);
    d->curRefEntry = newest;
    return RUX_H264_STATUS_Success;
}

// Forgets all pictures in progress on the reference path and gives row 0 to the IDR picture. Needs
// maxDRFrames above 0, which DecodeUnit checks first. A further base layer slice of the same
// picture brings about the same state again.
void ResetReferenceRows(RuxH264Decoder* d, uint32_t timestamp)
{
    d->numRefEntries = 1;
    d->curRefEntry = 0;
    d->refEntries[0] = {timestamp, 0};
    d->refRowOf[0] = d->sqLyrDataRListBuff[0];
    for (uint32_t r = 0; r < RUX_H264_DEC_MAX_DR_FRAMES; ++r) d->refRowInUse[r] = r == 0;
}

// Runs for layer index 0, before its slice is decoded. On the reference path curRefEntry must
// already be chosen, because the layer list is taken from its row.
void StartPicture(RuxH264Decoder* d, bool refPath, uint32_t timestamp)
{
    RuxH264DecodedImageInfoSetTimestamp(&d->imageInfo, timestamp);
    if (refPath)
    {
        d->curPicRefPath = 1;
        d->lyrsDoneRef = 0;
        d->curLyrList = d->refRowOf[d->curRefEntry];
    }
    else
    {
        d->lyrsDone = 0;
        d->curPicRefPath = 0;
        d->curLyrList = d->sqLyrDataList;
    }
    d->outputTaken = 0;
    // Starts at 1, so layer 0 keeps its picture. Upper layers lose the one from the previous
    // picture, and FinishPicture and Store then skip them as long as they have none.
    for (uint32_t k = 1; k < d->maxSLyrs; ++k) d->curLyrList[k]->reconPic = nullptr;
}

// The slice header's reference control in the frame list's form.
RuxH264RefSyntax LayerRefSyntax(const RuxH264SQLyrData* layer)
{
    RuxH264RefSyntax syntax;
    std::memset(&syntax, 0, sizeof syntax);
    const RuxH264RefCtrl& c = layer->refCtrl;
    syntax.refPicListModificationFlagL0 = c.ref_pic_list_modification_flag_l0;
    syntax.noOutputOfPriorPicsFlag = c.no_output_of_prior_pics_flag;
    syntax.longTermReferenceFlag = c.long_term_reference_flag;
    syntax.adaptiveRefPicMarkingModeFlag = c.adaptive_ref_pic_marking_mode_flag;
    syntax.adaptiveRefBasePicMarkingModeFlag = c.adaptive_ref_base_pic_marking_mode_flag;
    // Copies all places of the arrays, however many commands the slice used.
    for (uint32_t i = 0; i < RUX_H264_MAX_MMCO; ++i)
    {
        syntax.modificationOfPicNumsIdc[i] = c.modification_of_pic_nums_idc[i];
        syntax.absDiffPicNumMinus1[i] = c.abs_diff_pic_num_minus1[i];
        syntax.longTermPicNum[i] = c.long_term_pic_num[i];
        syntax.mmco[i] = c.memory_management_control_operation[i];
        syntax.differenceOfPicNumsMinus1[i] = c.difference_of_pic_nums_minus1[i];
        // Distinct from long_term_pic_num above: that one belongs to reference list modification,
        // this one to the marking commands. Swapping them would mark the wrong picture.
        syntax.mmcoLongTermPicNum[i] = c.mmco_long_term_pic_num[i];
        syntax.mmcoLongTermFrameIdx[i] = c.long_term_frame_idx[i];
        syntax.maxLongTermFrameIdxPlus1[i] = c.max_long_term_frame_idx_plus1[i];
        syntax.mmbco[i] = c.memory_management_base_control_operation[i];
        syntax.differenceOfBasePicNumsMinus1[i] = c.difference_of_base_pic_nums_minus1[i];
        syntax.longTermBasePicNum[i] = c.long_term_base_pic_num[i];
    }
    return syntax;
}

// Deblocking (with its second stage, which `stageOwner` records) and border extension.
void FinishPicture(RuxH264SQLyrData* layer, RuxH264SQLyrData* stageOwner, bool provisional)
{
    RuxH264Picture* picture = layer->reconPic;
    // Without macroblocks there is no last index, and numMbs - 1 below would have no meaning.
    if (!picture || !layer->mbs || layer->numMbs == 0)
        return;
    RuxH264DeblockMbRange(picture, layer->mbs, layer->avail, layer->mbWidth, 0, layer->numMbs - 1,
                          layer->sMode);
    // The first macroblock's value decides for the whole picture.
    const uint8_t idc = layer->mbs[0].disableDeblockingFilterIdc;
    // The flag keeps a second call with the same owner from filtering again. A provisional finish
    // leaves the second stage for later.
    if (!provisional && !stageOwner->secondStageDone && (idc == 3 || idc == 6))
    {
        RuxH264DeblockPicture(picture, layer->mbs, layer->avail, layer->mbWidth, layer->numMbs,
                              layer->sMode);
        stageOwner->secondStageDone = 1;
    }
    // Must follow deblocking: the borders repeat the edge samples, and motion vectors that point
    // outside the picture should meet the filtered ones.
    RuxH264PictureExtendBorders(picture);
}

void Store(RuxH264SQLyrData* layer, bool provisional, bool asBase)
{
    if (!layer->frameList || !layer->reconPic)
        return;
    const RuxH264RefSyntax syntax = LayerRefSyntax(layer);
    // A stream that leaves too many references gets 15 from the frame list, which keeps its lists
    // bounded; the picture itself is finished either way.
    RuxAddFrameToDPBDec(layer->frameList, &syntax, layer->reconPic, layer->freshPicture,
                        provisional, asBase);
    // RuxH264FinishLayers may store one layer twice, first as base and then as itself. Only the
    // first of these calls passes the picture as fresh.
    layer->freshPicture = 0;
}

// The header is cleared for each NAL unit, while timestamp and refPath last for the whole call.
// Once an IDR unit sets refPath, later units of the same input follow the reference path too.
struct Unit
{
    RuxH264NalUnitHeader header;
    uint32_t timestamp;
    uint8_t refPath;
};

uint32_t DecodeParameterSet(RuxH264Decoder* d, RuxBitstream* rbsp, uint8_t type)
{
    if (type == kNalPps)
    {
        RuxH264Pps* entry = nullptr;
        // The two parsers report differently: here any nonzero result is success, while the SPS
        // parser below succeeds only with a positive one.
        if (RuxGetPpsRbsp(rbsp, d->ppsList, &entry) != 0)
            return RUX_H264_STATUS_Success;
        // A PPS that failed halfway may have left some fields behind. Clearing the entry keeps
        // later slices from using the mixture.
        if (entry)
            std::memset(entry, 0, sizeof *entry);
        return Fail(RUX_H264_STATUS_UnsupportedPps);
    }
    const bool subset = type == kNalSubsetSps;
    RuxH264Sps* entry = nullptr;
    if (RuxGetSpsRbspToTheList(rbsp, subset ? d->subsetSpsList : d->spsList, &entry, subset,
                               d->allocator) > 0)
        return RUX_H264_STATUS_Success;
    return Fail(RUX_H264_STATUS_UnsupportedSps);
}

// Steps of a slice once its layer record is chosen; runs with the mutex held and gives it up
// while the macroblocks are decoded.
uint32_t DecodeSliceUnit(RuxH264Decoder* d, RuxMutexGuard& lock, RuxH264SliceContext* context,
                         RuxH264SQLyrData* layer, uint32_t index, const Unit& unit,
                         uint32_t* layerOut)
{
    const RuxH264NalUnitHeader& h = unit.header;
    if (h.nal_unit_type == kNalSliceSvc)
        CopyHeader(layer, h);
    else
    {
        // The other header fields keep what a prefix unit wrote into this record. Without a prefix
        // the picture counts as one to output.
        layer->nal_ref_idc = h.nal_ref_idc;
        layer->nal_unit_type = h.nal_unit_type;
        if (!d->prefixNalSeen)
            layer->output_flag = 1;
    }
    // A prefix unit describes just the slice that follows it, so the mark is used up here.
    d->prefixNalSeen = 0;
    // The references an IDR picture drops go when its first slice starts it (preparation), also
    // when the picture before it never completed.
    layer->idr_flag = IsIdr(h) ? 1 : 0;

    // Reads the layer record, so the header fields above must be in place before it.
    uint32_t status = RuxGetReadyToDecodeSlice(d, layer, context);
    if (status != RUX_H264_STATUS_Success)
    {
        RuxH264DecoderDropPictureInProgress(d);
        return Fail(status);
    }
    // Lets other threads decode slices meanwhile. The context stays claimed through its idle mark;
    // the layer's counters are changed only after the mutex is taken again.
    lock.Unlock();
    status = RuxDecodeSlice(d, layer, context, unit.refPath);
    lock.Lock();
    // A slice that ran into macroblocks another slice holds keeps those it decoded before them:
    // they count towards the picture like any other slice's, and the picture stays.
    const bool duplicate = status == RUX_H264_STATUS_DuplicateSlice;
    if (status != RUX_H264_STATUS_Success && !duplicate)
    {
        RuxH264DecoderDropPictureInProgress(d);
        return Fail(status);
    }
    // Nothing new was decoded, so the layer's counters stay as they are.
    if (duplicate && context->numMbsDecoded == 0)
        return Fail(status);

    ++layer->sliceCount;
    layer->decodedMbs += context->numMbsDecoded;
    // With 396 macroblocks and slices of 200 and 196, the first leaves 200 and returns here; the
    // second reaches 396 and completes the layer.
    if (layer->numMbs == 0 || layer->decodedMbs < layer->numMbs)
        return duplicate ? Fail(status) : RUX_H264_STATUS_Success;

    RuxH264DecodedImageInfoSetQp(&d->imageInfo, index, layer->mbs[0].qpY);
    *layerOut = index + 1;
    d->interpolatedOut = 0;
    layer->concealedPic = 0;
    (unit.refPath ? d->lyrsDoneRef : d->lyrsDone) = index + 1;
    // Layers count from 0, so with three layers to decode index 2 is the top one.
    const bool top = index + 1 == d->numSLyrsToDecode;
    // A late reference picture's lower layers are finished at once: the picture in progress on
    // the main path must not wait for them.
    const bool delayed = unit.refPath && !d->curPicRefPath;
    // On the main path lower layers normally wait, unfiltered, until the top layer completes and
    // the walk goes down from it. A delayed picture is finished layer by layer and, unless it is
    // IDR, stays out of the frame list.
    if (top || delayed)
        RuxH264FinishLayers(layer, d->decLoopMode == 2 || unit.refPath, delayed && !IsIdr(h),
                            false);
    // Only after finishing, because the walk above still works on the layers of this row.
    if (top && unit.refPath)
        RuxH264DecReleaseCurrentRefEntry(d);
    return duplicate ? Fail(status) : RUX_H264_STATUS_Success;
}

// One NAL unit read into the context's RBSP buffer, from steps 7 to 17.
uint32_t DecodeUnit(RuxH264Decoder* d, RuxMutexGuard& lock, RuxH264SliceContext* context,
                    Unit& unit, uint32_t* layerOut)
{
    RuxBitstream* rbsp = &context->rbsp;
    RuxH264NalUnitHeader& h = unit.header;
    const uint8_t type = h.nal_unit_type;
    // The extension comes first in the payload and supplies the dependency, quality and temporal
    // ids that choose the layer below.
    if (type == kNalSliceSvc || type == kNalPrefix)
    {
        const uint32_t status = RuxGetNalUnitHeaderSvcExtension(rbsp, &h);
        if (status != RUX_H264_STATUS_Success)
            return Fail(status);
    }
    *layerOut = 0;
    RuxH264SQLyrData* layer = nullptr;
    uint32_t index = 0;
    if (IsLayeredUnit(type))
    {
        // Quality takes the low four bits: dependency 1 with quality 2 gives 18. Types 1 and 5
        // have both ids zero and give 0.
        const uint32_t dq = h.dependency_id * 16u + h.quality_id;
        if (d->dqTableValid || dq == 0)
            index = static_cast<uint32_t>(RuxH264DqTableFindDq(
                &d->dqTable, static_cast<int8_t>(h.temporal_id), static_cast<uint8_t>(dq)));
        else
            // Without a scalability message layers are numbered by arrival.
            index = unit.refPath ? d->lyrsDoneRef : d->lyrsDone;
        *layerOut = index;
        // Also catches a negative table result, which the cast has turned into a very large index.
        if (index >= d->numSLyrsToDecode)
        {
            DECODE_LOG("%s (%u)", RuxH264GetStatusString(RUX_H264_STATUS_InvalidSpatialLayer),
                       index);
            return RUX_H264_STATUS_InvalidSpatialLayer;
        }
        if (IsIdr(h))
        {
            unit.refPath = 1;
            d->refPath = 1;
        }
        // Only the base layer resets the rows. Upper layers of the same IDR picture find its entry
        // through the equal timestamp in ChooseReferenceRow.
        if (IsIdr(h) && index == 0)
        {
            if (d->maxDRFrames == 0)
                return RUX_H264_STATUS_CannotConcealAnymore;
            ResetReferenceRows(d, unit.timestamp);
        }
        else if (unit.refPath)
        {
            const uint32_t status = ChooseReferenceRow(d, unit.timestamp);
            // A late picture is skipped without an error, so the remaining units of the input are
            // still handled.
            if (status == kStop)
                return RUX_H264_STATUS_Success;
            if (status != RUX_H264_STATUS_Success)
                return status;
        }
        RuxH264SQLyrData** list = unit.refPath ? d->refRowOf[d->curRefEntry] : d->sqLyrDataList;
        if (index > 0)
        {
            // A layer needs all those below it complete: index 2 goes on only when the count of
            // finished layers on its path is at least 2.
            if ((unit.refPath ? d->lyrsDoneRef : d->lyrsDone) < index)
                return Fail(RUX_H264_STATUS_MissingBaseLayer);
            // A reference picture that arrives beside one on the main path must not overwrite that
            // picture's timestamp.
            if (!unit.refPath || d->curPicRefPath)
                RuxH264DecodedImageInfoSetTimestamp(&d->imageInfo, unit.timestamp);
        }
        else
            StartPicture(d, unit.refPath, unit.timestamp);
        layer = list[index];
        if ((h.dependency_id != 0 || h.quality_id != 0) && !layer->baseLayer)
            return Fail(RUX_H264_STATUS_MissingBaseLayer);
    }

    switch (type)
    {
        case kNalSlice:
        case kNalSliceIdr:
        case kNalSliceSvc:
            // The layer is set here, since all three slice types pass IsLayeredUnit above.
            return DecodeSliceUnit(d, lock, context, layer, index, unit, layerOut);
        case kNalSei:
        {
            const uint32_t status = RuxDecodeSei(d, rbsp);
            return status == RUX_H264_STATUS_Success ? status : Fail(status);
        }
        case kNalSps:
        case kNalSubsetSps:
        case kNalPps:
            return DecodeParameterSet(d, rbsp, type);
        case kNalPrefix:
        {
            // The values wait in the base layer's record for the slice that follows, which has no
            // extension of its own.
            CopyHeader(layer, h);
            const uint32_t status = RuxGetPrefixNalUnitRbsp(rbsp, layer);
            d->prefixNalSeen = 1;
            return status == RUX_H264_STATUS_Success ? status : Fail(status);
        }
        // Types 2 to 4 are the data partitions of a slice. They carry picture data, so they are
        // refused and not passed over like the types below.
        case 0:
        case 2:
        case 3:
        case 4:
            return Fail(RUX_H264_STATUS_UnsupportedNalType);
        default:
            // Delimiters, end of sequence or stream, filler and extension types carry nothing
            // the decoder needs.
            return RUX_H264_STATUS_Success;
    }
}
}  // namespace

// Handles the NAL units of one input in turn and stops at the first status other than success.
// layerOut tells about the last unit handled: index + 1 when its slice completed a layer, the
// index itself when it did not, and 0 for units without a layer.
uint32_t RuxH264DecoderDecode(RuxH264Decoder* decoder, const uint8_t* data, size_t size,
                              uint8_t refPath, uint32_t timestamp, uint32_t* layerOut)
{
    *layerOut = 0;
    // This limit also lets size fit the uint32_t cast below.
    if (size > kMaxInputBytes)
        return Fail(RUX_H264_STATUS_BitstreamTooLarge);
    RuxMutexGuard lock(&decoder->mutex);
    decoder->refPath = refPath;
    RuxBitstream in;
    RuxBitstreamConstruct(&in, const_cast<uint8_t*>(data), size);
    Unit unit;
    unit.timestamp = timestamp;
    unit.refPath = refPath;
    bool moreUnits = false;
    do
    {
        RuxH264SliceContext* context = AcquireSliceContext(decoder);
        // Covers both a full set of busy contexts and a failed allocation of a new one.
        if (!context)
            return RUX_H264_STATUS_AllThreadsBusy;
        // Declared after the mutex guard and inside the loop, so it ends before the mutex is
        // released and before the next unit looks for a context.
        SliceContextLease lease(context);
        // Reserves for the whole input, since a single unit cannot be longer than that.
        if (!RuxH264SliceContextReserveRbsp(context, static_cast<uint32_t>(size)))
            return Fail(RUX_H264_STATUS_BufferTooSmall);

        std::memset(&unit.header, 0, sizeof unit.header);
        RuxBitstream out;
        RuxBitstreamConstruct(&out, context->rbspBuffer, context->rbspBufferSize);
        uint32_t status =
            RuxGetNalUnitRbsp(&in, &out, &unit.header.nal_ref_idc, &unit.header.nal_unit_type,
                              &moreUnits, decoder->annexB != 0);
        if (status != RUX_H264_STATUS_Success)
            return Fail(status);
        if (out.length > kMaxRbspBytes)
            return Fail(RUX_H264_STATUS_BitstreamTooLarge);
        std::memset(context->rbspBuffer + out.length, 0x01, kRbspTail);
        // The reader is given the length without the tail, so the filler does not count as
        // payload.
        RuxBitstreamConstruct(&context->rbsp, context->rbspBuffer, out.length);

        status = DecodeUnit(decoder, lock, context, unit, layerOut);
        if (status != RUX_H264_STATUS_Success)
            return status;
    } while (moreUnits);
    return RUX_H264_STATUS_Success;
}

// Walks from the given layer down to the base layer, finishing pictures and handing reference
// pictures to the frame list. Without completeAll only a layer with no layer above it is finished,
// though lower ones may still be stored.
void RuxH264FinishLayers(RuxH264SQLyrData* layer, bool completeAll, bool keepOutOfDpb,
                         bool provisional)
{
    for (RuxH264SQLyrData* l = layer; l;)
    {
        if (completeAll || !l->upperLayer)
        {
            // Must come before FinishPicture, which changes the samples in place. The flag keeps a
            // later walk from copying filtered samples over them.
            if (keepOutOfDpb && l->upperLayer && !l->intraCopyDone && l->interLayerPic &&
                l->reconPic)
            {
                // The upper layer predicts from the samples before deblocking.
                RuxH264CopyIntraMbs(l->interLayerPic, l->reconPic, l->mbs, l->numMbs);
                l->intraCopyDone = 1;
            }
            // A count of 0 is not partial: with 396 macroblocks, 1 to 395 are. A partial layer
            // below another gets its borders but no deblocking, while the topmost is finished even
            // when partial.
            const bool partial = l->decodedMbs != 0 && l->decodedMbs != l->numMbs;
            if (!(l->upperLayer && partial))
                FinishPicture(l, l, provisional);
            else if (l->reconPic)
                RuxH264PictureExtendBorders(l->reconPic);
        }
        // Goes down to quality 0 of the same dependency layer, as from 18 over 17 to 16 in
        // dependency * 16 + quality.
        RuxH264SQLyrData* base = l;
        while (base->quality_id != 0 && base->baseLayer) base = base->baseLayer;
        if (!keepOutOfDpb && l->reconPic && l->reconPic->isReference)
        {
            if (l->store_ref_base_pic_flag)
            {
                // When both are the same layer, its picture needs no separate finish as base.
                if (base != l)
                    FinishPicture(base, l, provisional);
                Store(base, provisional, true);
            }
            Store(l, provisional, false);
        }
        // Skips the quality layers in between: for a chain 18, 17, 16, 0 the walk visits 18 and
        // then 0.
        l = base->baseLayer;
    }
}

void RuxH264DecReleaseCurrentRefEntry(RuxH264Decoder* d)
{
    if (d->numRefEntries == 0)
        return;
    // Falls back to the newest entry when the current index lies beyond the list.
    const uint32_t k = d->curRefEntry < d->numRefEntries ? d->curRefEntry : d->numRefEntries - 1;
    // The row number must be read before the loop below overwrites entry k.
    d->refRowInUse[d->refEntries[k].entry] = 0;
    // Closing the gap in place keeps the order of arrival, on which ChooseReferenceRow relies to
    // find the newest: A, B, C without B becomes A, C.
    for (uint32_t i = k + 1; i < d->numRefEntries; ++i)
    {
        d->refEntries[i - 1] = d->refEntries[i];
        d->refRowOf[i - 1] = d->refRowOf[i];
    }
    --d->numRefEntries;
    d->refRowOf[d->numRefEntries] = nullptr;
    d->curRefEntry = 0;
}
