// The picture entry: prepares every layer record for one input frame, splits the bitrate, then
// runs the pre-processing and the layer picture encoder layer by layer, lowest first.

#include <algorithm>
#include <cstring>

#include "RuxH264EncDriver.h"
#include "RuxH264EncLayerPicture.h"
#include "RuxH264EncMotionComp.h"
#include "RuxH264EncPreprocess.h"
#include "RuxH264Encoder.h"
#include "RuxH264EncoderModule.h"
#include "RuxH264Status.h"

namespace
{
constexpr uint32_t kOk = RUX_H264_STATUS_Success;
// The picture kind that starts a new IDR. Of the other kinds used here, 0 in a request asks for
// nothing special, 1 is what WindowSharing imposes and 2 can lead to a recovery reference.
constexpr uint32_t kIdr = 3;

// A percentage as a fraction with 20 fractional bits, truncated: 50 gives 524288 and 5 gives
// 52428. The 64-bit step keeps the shift from overflowing, which 32 bits would do from 4096 on.
uint32_t Q20(uint32_t percent)
{
    return static_cast<uint32_t>((uint64_t{percent} << 20) / 100);
}

// Needs at least one spatial layer, since the unsigned subtraction would wrap at 0.
uint32_t TopSpatial(const RuxH264Encoder* x)
{
    return x->numSLyrs - 1;
}

// Carries the configured graceful degradation into its running state. It has to run before
// FirstPass, which asks RuxGdPictureKind for each layer's kind from that state. A thinTopLayer of
// 1 switches degradation on whatever gd.enable says.
void ApplyGdSettings(RuxH264Encoder* x)
{
    RuxGd* gd = x->gd;
    gd->active = x->cfg.thinTopLayer == 1 ? 1 : x->cfg.gd.enable;
    if (!gd->active)
        RuxGdReturnToBest(gd);
    RuxGdSetLowestTemporalLevel(gd, x->cfg.gd.lowestTemporalLevel);
    // With qpFromMaxQp the thresholds depend on the lowest layer's maximum QP, which is settled
    // only in QpRange, so they are not touched here.
    if (!x->cfg.gd.qpFromMaxQp)
        for (uint32_t t = 0; t < 4; ++t)
        {
            RuxGdSetDegradeQp(gd, t, x->cfg.gd.degradeQp[t]);
            RuxGdSetFastDegradeQp(gd, t, x->cfg.gd.fastDegradeQp[t]);
            RuxGdSetUpgradeQp(gd, t, x->cfg.gd.upgradeQp[t]);
        }
    for (uint32_t k = 0; k < x->numSQLyrs; ++k)
        RuxRCSetThinTopLayer_(x->rc[k], gd->active && x->cfg.thinTopLayer == 1);
    x->slicesInUse = x->numSlices.load();
}

// Group positions 0, 1, 2, 3 give temporal ids 0, 3, 2, 3.
uint8_t TemporalIdOfPosition(uint32_t position)
{
    // Position 1 is the only one whose id differs from its remainder: position 5 gives 3 and
    // position 6 gives 2. Id 1 never results.
    const uint32_t t = position % 4;
    return static_cast<uint8_t>(t == 1 ? 3 : t);
}

// Called twice for a coded picture: in FirstPass with the provisional temporal id, so that the
// hierarchical levels can be set up early, and in SecondPass with the final one.
void TakeMotionSettings(sqLyrData* l, const RuxH264EncTLyrCfg& t)
{
    l->meMethod = t.me.search.meMethod;
    l->meSearch = t.me.search;
    l->hmeNumLyrs = t.me.hme.numLayers;
    l->sparseLevelX = t.me.hme.sparseLevelX;
    l->sparseLevelY = t.me.hme.sparseLevelY;
    l->bottomRangeX = t.me.hme.bottomRangeX;
    l->bottomRangeY = t.me.hme.bottomRangeY;
}

// Restarts the running QP only when the configured initial QP has changed. Going from 30 to 34
// sets all four values to 34; further calls with 34 leave them alone, so what rate control has
// reached since is not thrown away.
void TakeInitQp(sqLyrData* l, const RuxH264RcCfg& rc)
{
    l->rcMethod = rc.rcMethod;
    l->rc->rcMethod = rc.rcMethod;
    if (rc.initQp != l->initQp)
    {
        l->initQp = l->pQp = static_cast<uint8_t>(rc.initQp);
        l->rc->initQp = static_cast<int32_t>(rc.initQp);
        l->rc->qp = static_cast<int32_t>(rc.initQp);
    }
}

// The lowest layer's hierarchical levels for this picture's settings, and their lambda. After one
// such step ran out of memory a level may lack its arrays, so every later picture retries it, IDR
// or not, and is refused with 3 until the levels are complete again.
uint32_t ReconfigureLevels(RuxH264Encoder* x, uint32_t temporalClass)
{
    sqLyrData* l = x->sqLyr[0];
    // The levels serve method 2 only. An IDR picture has no motion search and leaves them as they
    // are, unless an earlier failure still has to be made good.
    if (l->meMethod != 2 || l->hmeNumLyrs == 0 || (l->idr_flag && !x->levelsIncomplete))
        return kOk;
    const uint32_t status = RuxMEHmeLyrsReconfigure_(
        &l->hmeLyr, l->sparseLevelX, l->sparseLevelY, static_cast<int32_t>(l->bottomRangeX),
        static_cast<int32_t>(l->bottomRangeY), l->hmeNumLyrs);
    // Success of the call is not enough to clear the mark; the levels must also report that they
    // are complete.
    x->levelsIncomplete = status != kOk || !RuxMEHmeLyrsComplete(&l->hmeLyr);
    if (x->levelsIncomplete)
        return RUX_H264_STATUS_MemoryAllocation;
    // Reached only with complete levels, so the lambda is never set on a partly allocated
    // structure.
    RuxMEHmeSetLambda_(&l->hmeLyr, l->rc, temporalClass);
    return kOk;
}

// Offsets of every macroblock in the layer's source picture, whose strides differ from those of
// the bordered reconstruction.
void SetSourceOffsets(sqLyrData* l)
{
    const RuxH264Picture* source = l->srcPicture;
    // In a layer 20 macroblocks wide, macroblock 23 lies in row 1, column 3: its luma starts at 48
    // + 16 * lumaPitch and its chroma, at half the size each way, at 24 + 8 * chromaPitch.
    for (uint32_t i = 0; i < l->numMbs; ++i)
    {
        const uint32_t row = i / l->mbWidth;
        const uint32_t column = i % l->mbWidth;
        l->mbs[i].srcOffsetY = 16 * column + 16 * row * source->lumaPitch;
        l->mbs[i].srcOffsetC = 8 * column + 8 * row * source->chromaPitch;
    }
}

// The kinds asked for by spatial layer, where an IDR picture asked for a layer is asked for every
// layer below it too: an IDR picture of an upper layer predicts only from the layer below, and
// only from its intra macroblocks, so that layer must be all intra as well.
void RequestedKinds(const RuxH264Encoder* x, const uint32_t* requestedKinds,
                    uint32_t kinds[RUX_H264_MAX_SLYRS])
{
    // The walk goes from the top layer down so that an IDR found above is known when the lower
    // layer is reached. With two layers, the request 0, 3 becomes 3, 3, while 3, 0 stays as it is.
    bool idrAbove = false;
    for (uint32_t s = RUX_H264_MAX_SLYRS; s-- > 0;)
    {
        // A null array asks for nothing, and entries from numSLyrs on are not read, so the
        // caller's array needs only one entry per spatial layer in use.
        kinds[s] = requestedKinds && s < x->numSLyrs ? requestedKinds[s] : 0;
        if (idrAbove)
            kinds[s] = kIdr;
        idrAbove = idrAbove || (kinds[s] == kIdr && s < x->numSLyrs);
    }
}

// First pass: picture kind, IDR, first temporal id, rate-control and motion settings.
bool FirstPass(RuxH264Encoder* x, const uint32_t* requestedKinds)
{
    // Handed back to the caller, which does not drop a frame in which some layer is IDR.
    bool anyIdr = false;
    uint32_t kinds[RUX_H264_MAX_SLYRS];
    RequestedKinds(x, requestedKinds, kinds);
    const uint32_t topWidth = 16u * x->cfg.topMbWidth;
    for (uint32_t k = 0; k < x->numSQLyrs; ++k)
    {
        sqLyrData* l = x->sqLyr[k];
        const uint32_t s = l->dependency_id;
        const RuxH264EncSLyrCfg& sc = x->sLyrCfg[s];
        // The kind is settled first because the IDR flag, the group position, the recovery choice
        // and the temporal id below all follow from it. Quality layers of one spatial layer share
        // the same request.
        l->pictureKind = RuxGdPictureKind(x->gd, kinds[s], l->tMode, 4 * x->rateDivisor[k],
                                          l->pictureCount, x->frameRate, l->frameList);
        // Overrides request and degradation alike: an earlier picture failed after part of it had
        // been delivered, so every layer has to start over.
        if (x->forceIntra)
            l->pictureKind = kIdr;
        l->idr_flag = l->pictureKind == kIdr;
        anyIdr = anyIdr || l->idr_flag;
        // A layer as wide as the top one reads the first full-size picture directly; a smaller one
        // reads its own input picture.
        l->srcPicture = l->widthPx == topWidth ? x->pictures[0] : l->inputPicture;
        l->markAllFramesAsReference = x->cfg.markAllFramesAsReference;
        l->multipleReferenceFrames = x->cfg.multipleReferenceFrames;
        RuxFrameList* fl = l->frameList;
        const uint32_t position = RuxFrameListGetTemporalPosition(fl, l->pictureKind);
        // Recovery means choosing another reference, so it needs more than one in the list. With a
        // single one, kind 2 goes on like an ordinary picture.
        l->recoveryRef = l->pictureKind == 2 && fl->numShortTerm + fl->numLongTerm > 1;
        // A picture count of 0 makes SecondPass start an IDR even if the flag is not set yet, so
        // there is no reference list to build in either case.
        if (l->pictureCount != 0 && !l->idr_flag)
            RuxFrameListBuildEnc_(fl, l->recoveryRef, l->multipleReferenceFrames, position);
        l->groupPosition = position;
        // Provisional: for a picture that is not IDR, TakePicture lets RuxMESetTemporalId_ settle
        // the id.
        l->temporal_id = TemporalIdOfPosition(position);
        const RuxH264RcCfg& rc = sc.qLyr[l->quality_id].rc;
        TakeInitQp(l, rc);
        // The configured limits hold only until QpRange sets them again from the bitrate split;
        // for a dropped frame, which has no second pass, they stay.
        l->rc->minQp = static_cast<int32_t>(rc.minQp);
        l->rc->maxQp = static_cast<int32_t>(rc.maxQp);
        TakeMotionSettings(l, sc.tLyr[l->temporal_id]);
        // Only the top spatial layer with 900 macroblocks or more may use the 8x8 transform:
        // 640x480 has 40 * 30 = 1200 and qualifies, 352x288 has 22 * 18 = 396 and does not.
        l->transform8x8 = s == TopSpatial(x) && l->numMbs > 899 ? sc.transform8x8 : 0;
        // Comes before the source offsets, which are written into the same records and have to
        // outlast the initialisation.
        RuxH264InitMbRecords(l->mbs, l->numMbs);
        SetSourceOffsets(l);
    }
    // The pre-processing split takes the lowest layer's slice ranges in reverse order.
    const sqLyrData* lowest = x->sqLyr[0];
    // With three slices, task 0 gets the range of slice 2 and task 2 that of slice 0.
    for (uint32_t i = 0; i < x->numSlices; ++i)
    {
        const RuxH264EncSlice& slice = lowest->sliceList[x->numSlices - 1 - i];
        x->tasks[i].firstMb = slice.firstMb;
        x->tasks[i].lastMb = slice.lastMb;
    }
    return anyIdr;
}

// Adapts the encoder to shared screen content. It writes into the stored configuration itself, so
// the changes last beyond this picture. It needs the IDR flags of FirstPass and has to come before
// SecondPass, which reads the QP limits, the delta QPs and the picture kinds.
void WindowSharing(RuxH264Encoder* x)
{
    // ApplyGdSettings has already run for this picture, so the running state sees the cleared
    // setting at the next one.
    x->cfg.gd.enable = 0;
    for (uint32_t s = 0; s < x->numSLyrs; ++s)
        for (RuxH264EncTLyrCfg& t : x->sLyrCfg[s].tLyr) t.deltaQp = 0;
    // An IDR picture leaves the QP ceilings and the counter below as they stand.
    if (x->sqLyr[0]->idr_flag)
        return;
    for (uint32_t s = 0; s < x->numSLyrs; ++s)
        for (RuxH264EncQLyrCfg& q : x->sLyrCfg[s].qLyr) q.rc.maxQp = 46;
    const uint32_t top = x->numSQLyrs - 1;
    if (x->sqLyr[top]->tMode != 4)
        return;
    // A top layer QP of 26 or less ends the run of imposed pictures and lets a new one start
    // later.
    if (x->rc[top]->qp <= 26)
    {
        x->sharingCount = 0;
        return;
    }
    // At most ten pictures get the imposed kind: counts 0 to 9 pass and the tenth raises the count
    // to 10. After that nothing is imposed until the QP has come down to 26 again.
    if (x->sharingCount > 9)
        return;
    for (uint32_t k = 0; k < x->numSQLyrs; ++k)
    {
        x->sqLyr[k]->pictureKind = 1;
        // The same product that FirstPass hands to RuxGdPictureKind; a rate divisor of 2 gives
        // position 8. TakePicture reads the new kind in the second pass.
        x->sqLyr[k]->frameList->gopPosition = static_cast<int32_t>(4 * x->rateDivisor[k]);
    }
    ++x->sharingCount;
}

// Shares the total bitrate among the layers. Inputs go into a local array, which the calculation
// fills in and the second loop copies back. The bitrates are taken up by SecondPass or, for a
// dropped frame, by CreditDroppedFrame, and the nominal rates by QpRange, so this has to run
// before any of them.
void SplitBitrate(RuxH264Encoder* x)
{
    RuxH264EncBitrateLayer layers[RUX_H264_MAX_SQ_LYRS];
    for (uint32_t k = 0; k < x->numSQLyrs; ++k)
    {
        const sqLyrData* l = x->sqLyr[k];
        const RuxH264RcCfg& rc = x->sLyrCfg[l->dependency_id].qLyr[l->quality_id].rc;
        // Relies on the member order of RuxH264EncBitrateLayer; the zeros only give the remaining
        // members a defined start.
        layers[k] = {l->widthPx,       l->heightPx, rc.weight, rc.bitrateLimit,
                     l->dependency_id, 0,           0,         0};
    }
    RuxH264EncoderCalculateBitrate_(layers, x->numSQLyrs, x->totalBitrate, x->frameRate,
                                    x->cfg.gd.frameRatePreference);
    for (uint32_t k = 0; k < x->numSQLyrs; ++k)
    {
        sqLyrData* l = x->sqLyr[k];
        // The weight is input and output at once: the value stored here is what the next picture's
        // split starts from.
        x->sLyrCfg[l->dependency_id].qLyr[l->quality_id].rc.weight = layers[k].weight;
        x->nextBitrate[l->dependency_id][l->quality_id] = layers[k].nextBitrate;
        l->minNominalRate = layers[k].minNominalRate;
        l->maxNominalRate = layers[k].maxNominalRate;
    }
}

// Settles the layer's QP range and, for the lowest layer, the degradation thresholds. It needs the
// layer's bitrate and nominal rates, and an upper layer also needs the layer below to have been
// through here, which the ascending loop in SecondPass ensures.
void QpRange(RuxH264Encoder* x, uint32_t k, const RuxH264RcCfg& rcCfg)
{
    sqLyrData* l = x->sqLyr[k];
    RuxRC* rc = l->rc;
    if (!rcCfg.autoQpRange)
    {
        rc->minQp = rcCfg.minQp;
        rc->maxQp = rcCfg.maxQp;
    }
    else
    {
        // An upper layer keeps the higher of the two ceilings: 38 below and 35 of its own give 38,
        // 38 below and 41 of its own give 41.
        const int32_t own = static_cast<int32_t>(RuxH264EncoderAutoMaxQp_(
            l->bitrate, l->minNominalRate, l->maxNominalRate, x->cfg.gd.frameRatePreference));
        // An upper layer follows the layer below, but the bitrate split gives it a smaller share
        // of its own nominal rates: a ceiling taken only from below can hold it above its budget
        // for good, so its own ceiling is taken when that is higher.
        rc->maxQp = k > 0 ? std::max(l->refLayer->rc->maxQp, own) : own;
        rc->minQp = k > 0 ? l->refLayer->rc->minQp : RUX_H264_AUTO_MIN_QP;
    }
    // Degradation acts on the stream as a whole, so its thresholds follow the lowest layer alone.
    if (k != 0)
        return;
    static constexpr uint32_t kAdd[4] = {0, 0, 2, 3};
    const uint32_t m = rc->maxQp;
    const uint32_t limit = rcCfg.qpLimit;
    // With qpFromMaxQp and a maximum QP of 40, the degrade thresholds are 40, 40, 42, 43, the fast
    // ones 47, 47, 49, 50 and the upgrade ones 33. A limit of 48 would cut the last two fast ones
    // to 48. The upgrade value stops at 0, because the unsigned subtraction would wrap for a
    // maximum below 7.
    for (uint32_t t = 0; t < 4; ++t)
    {
        const RuxH264GdCfg& g = x->cfg.gd;
        x->gd->degradeQp[t] = std::min(g.qpFromMaxQp ? m + kAdd[t] : g.degradeQp[t], limit);
        x->gd->fastDegradeQp[t] =
            std::min(g.qpFromMaxQp ? m + 7 + kAdd[t] : g.fastDegradeQp[t], limit);
        x->gd->upgradeQp[t] = g.qpFromMaxQp ? (m > 7 ? m - 7 : 0) : g.upgradeQp[t];
    }
}

// Resets the layer's counters and references for an IDR picture. It also serves a first picture
// that FirstPass did not mark, hence the flag is set here again.
void StartIdr(RuxH264Encoder* x, sqLyrData* l)
{
    l->idr_flag = 1;
    l->temporal_id = 0;
    // Consecutive IDR pictures must carry different identifiers so that a decoder can tell them
    // apart. The one-bit form alternates between 0 and 1; the other counts up and returns to 0
    // after 8191.
    l->idr_pic_id = x->cfg.oneBitIdrPicId ? static_cast<uint16_t>(l->idr_pic_id ^ 1)
                                          : static_cast<uint16_t>((l->idr_pic_id + 1) % 8192);
    l->pictureCount = 0;
    l->frame_num = 0;
    if (x->resetTl0AtIdr)
        l->tl0Index = 0;
    // An IDR picture makes a decoder forget all its references, so the encoder's list is emptied
    // to match. This has to come before TakePicture asks the list for a picture.
    RuxFrameListFlush(l->frameList, nullptr);
    l->frameList->gopPosition = 0;
}

// The frame list's list modification and marking into the fields the slice headers write: a
// decoder reaches the encoder's reference list and marks only through them.
void TakeRefSyntax(sqLyrData* l)
{
    // Valid only after TakePicture, whose frame list calls fill refSyntax.
    const RuxH264RefSyntax& r = l->refSyntax;
    l->ref_pic_list_modification_flag_l0 = r.refPicListModificationFlagL0;
    l->no_output_of_prior_pics_flag = r.noOutputOfPriorPicsFlag;
    l->long_term_reference_flag = r.longTermReferenceFlag;
    l->adaptive_ref_pic_marking_mode_flag = r.adaptiveRefPicMarkingModeFlag;
    l->adaptive_ref_base_pic_marking_mode_flag = r.adaptiveRefBasePicMarkingModeFlag;
    // All entries are copied, used or not, so none of the previous picture's commands stay behind.
    for (uint32_t i = 0; i < RUX_H264_MAX_MMCO; ++i)
    {
        l->modification_of_pic_nums_idc[i] = r.modificationOfPicNumsIdc[i];
        l->abs_diff_pic_num_minus1[i] = r.absDiffPicNumMinus1[i];
        l->long_term_pic_num[i] = r.longTermPicNum[i];
        l->memory_management_control_operation[i] = r.mmco[i];
        l->difference_of_pic_nums_minus1[i] = r.differenceOfPicNumsMinus1[i];
        l->mmco_long_term_pic_num[i] = r.mmcoLongTermPicNum[i];
        l->long_term_frame_idx[i] = r.mmcoLongTermFrameIdx[i];
        l->max_long_term_frame_idx_plus1[i] = r.maxLongTermFrameIdxPlus1[i];
        l->memory_management_base_control_operation[i] = r.mmbco[i];
        l->difference_of_base_pic_nums_minus1[i] = r.differenceOfBasePicNumsMinus1[i];
        l->long_term_base_pic_num[i] = r.longTermBasePicNum[i];
    }
}

// The picture to reconstruct into; for a picture that is not IDR also its final temporal id and
// its reference list. 15 when the frame list has no free picture or the list lacks a reference.
uint32_t TakePicture(sqLyrData* l, bool idr)
{
    RuxFrameList* fl = l->frameList;
    const bool markAll = l->markAllFramesAsReference;
    const int32_t frameNum = idr ? 0 : l->frame_num;
    l->recPicture = RuxFrameListGetNewImageEnc(fl, &l->refSyntax, 1, frameNum, true,
                                               idr ? kIdr : l->pictureKind, markAll);
    if (!l->recPicture)
        return RUX_H264_STATUS_MissingReferenceFrame;
    if (idr)
        return kOk;
    // Settles the temporal id that SecondPass then uses to choose the parameter set and the motion
    // settings. An IDR picture has returned by now and keeps the 0 from StartIdr.
    RuxMESetTemporalId_(l);
    // From temporal mode 2 on, the list is built from the count of pictures since the IDR.
    const int32_t number = l->tMode >= 2 ? static_cast<int32_t>(l->pictureCount) : frameNum;
    return RuxFrameListBuild_(fl, &l->refSyntax, l->recPicture, number, l->recoveryRef, false,
                              l->sps->gaps_in_frame_num_value_allowed_flag != 0,
                              l->multipleReferenceFrames, markAll, false);
}

// Makes each layer ready to encode, lowest first, because an upper layer reads the QP range and
// the dqId that its reference layer got earlier in this loop. The first failure returns at once,
// with the layers before it already advanced.
uint32_t SecondPass(RuxH264Encoder* x, const uint32_t* halveTl0)
{
    for (uint32_t k = 0; k < x->numSQLyrs; ++k)
    {
        sqLyrData* l = x->sqLyr[k];
        RuxRC* rc = l->rc;
        const uint32_t s = l->dependency_id;
        const uint32_t q = l->quality_id;
        const RuxH264EncSLyrCfg& sc = x->sLyrCfg[s];
        const RuxH264RcCfg& rcCfg = sc.qLyr[q].rc;
        l->backgroundRefresh = x->cfg.backgroundRefresh;
        rc->halveTl0 = halveTl0 ? halveTl0[k] : 0;
        rc->frameRateIn = x->frameRate;
        // Rate control works with the rate that remains after degradation, not with that of the
        // input.
        rc->frameRate = l->frameRate = RuxGdFrameRate(x->gd, x->frameRate);
        l->bitrate = x->nextBitrate[s][q];
        TakeInitQp(l, rcCfg);
        QpRange(x, k, rcCfg);
        rc->tl2DeltaQp = sc.tLyr[2].deltaQp;
        rc->tl3DeltaQp = sc.tLyr[3].deltaQp;
        // Slots 0 and 1 share one value, so the shares of the next two temporal layers go to slots
        // 2 and 3.
        rc->defaultRatio[0] = rc->defaultRatio[1] = Q20(rcCfg.tl0Share);
        rc->defaultRatio[2] = Q20(rcCfg.tl1Share);
        rc->defaultRatio[3] = Q20(rcCfg.tl2Share);
        rc->atbaMaxR0 = Q20(rcCfg.atbaMaxShare);
        rc->atbaOn = rcCfg.atbaOn;
        l->subjective = sc.qLyr[q].subjective;
        // Has to follow the copy of the subjective settings, which would otherwise overwrite the
        // threshold again.
        if (x->intraRefreshOn)
            l->subjective.threshold = l->refLayer ? 4 : 8;
        l->intraRefreshPeriod = x->intraRefreshPeriod;
        l->intraRefreshOn = x->intraRefreshOn;
        l->qpDependentDeblocking = sc.qLyr[q].subjectiveImprovement2;
        const bool svc = l->sps->profile_idc == 83;
        // Profile 83 is the Scalable Baseline profile of H.264, so it identifies an enhancement
        // layer here. A picture count of 0 makes the first picture IDR even when nobody asked for
        // one.
        const bool idr = l->idr_flag || l->pictureCount == 0;
        if (idr)
            StartIdr(x, l);
        const uint32_t taken = TakePicture(l, idr);
        if (taken != kOk)
            return taken;
        TakeRefSyntax(l);
        // Type 20 carries an SVC slice whether or not it is IDR; otherwise 5 is an IDR slice and 1
        // any other.
        l->nal_unit_type = svc ? 20 : idr ? 5 : 1;
        // A decoder keeps only pictures whose units say they are references, and an IDR unit
        // must say so (ITU-T H.264 7.4.1); the prefix and SVC headers carry the same value.
        l->nal_ref_idc = idr ? 3 : l->recPicture->isReference ? 2 : 0;
        // As in the slice header, 2 is intra and 0 is P. SVC layers use numbers 10 higher, so the
        // values are 0, 2, 10 and 12.
        const uint8_t sliceType = static_cast<uint8_t>((idr ? 2 : 0) + (svc ? 10 : 0));
        for (uint32_t i = 0; i < l->sliceListCount; ++i)
            l->sliceList[i].context.sliceHeader.slice_type = sliceType;
        // Each layer owns two neighbouring parameter sets. In mode 1 the odd one serves temporal
        // ids other than 0: layer 1 uses set 2 for id 0 and set 3 for the rest. In other modes the
        // even one serves all.
        l->pps = &x->pps[x->cfg.ppsMode == 1 && l->temporal_id != 0 ? 2 * k + 1 : 2 * k];
        // Spatial layer 1 with quality 2 gives 18, and its reference is 17. Quality 0 refers to
        // the layer below. Without one the value is 240, which no real layer can have: the
        // standard's ids reach at most 16 * 7 + 15 = 127.
        l->dqId = static_cast<uint8_t>(16 * s + q);
        l->refDqId = q > 0 ? static_cast<uint8_t>(l->dqId - 1)
                           : (l->refLayer ? l->refLayer->dqId : static_cast<uint8_t>(240));
        // Counts pictures of the lowest temporal layer. An IDR picture does not raise the count;
        // StartIdr either resets it or leaves it.
        if (l->temporal_id == 0 && !l->idr_flag)
            ++l->tl0Index;
        const RuxH264EncTLyrCfg& t = sc.tLyr[l->temporal_id];
        l->intraSkipMode = t.intraSkipMode;
        l->intraCodingMode = t.intraCodingMode;
        TakeMotionSettings(l, t);
        l->refineInherited = t.me.refineInherited;
        l->svcToolsOff = l->refLayer ? x->svcToolsOff : 0;
        // The base layer's value travels in its prefix NAL units, where ITU-T H.264 G.7.4.1.1
        // requires 1: nothing lies below it to predict from.
        l->no_inter_layer_pred_flag =
            !l->refLayer ||
            (l->svcToolsOff & RUX_H264_ENC_SVC_INTER_LAYER) == RUX_H264_ENC_SVC_INTER_LAYER;
        l->me4x4 = t.me.me4x4;
        l->packetOverheadBits = x->packetOverhead[k][l->temporal_id];
        if (k == 0)
        {
            // Repeats the step taken before the passes, because the final temporal id may have
            // brought other motion settings. The lambda now follows the position of the picture
            // actually taken.
            const uint32_t levels = ReconfigureLevels(x, l->recPicture->temporalPosition);
            if (levels != kOk)
                return levels;
        }
        rc->sharingMode = x->cfg.windowSharing;
    }
    return kOk;
}

// Decides which layers are reconstructed and clears their slice state just before encoding. It
// needs the pictures and parameter sets chosen in SecondPass.
void ThirdPass(RuxH264Encoder* x)
{
    const uint32_t top = x->numSQLyrs - 1;
    for (uint32_t k = 0; k < x->numSQLyrs; ++k)
    {
        sqLyrData* l = x->sqLyr[k];
        l->isReference = l->recPicture->isReference;
        l->reconstruct = 1;
        // Only the top layer can go without reconstruction: those below may be predicted from by
        // the layer above.
        if (k == top && !x->cfg.reconstructAll)
        {
            const bool thinDrop = l->temporal_id == 2 && x->gd->active && x->cfg.thinTopLayer == 1;
            if (!l->isReference || thinDrop)
                l->reconstruct = 0;
            // Comes last so that it can take back the saving above. Without constrained intra
            // prediction, intra blocks may be predicted from reconstructed inter neighbours, so
            // the samples are needed even if no later picture refers to them.
            if (x->numSLyrs == 1 && !x->cfg.windowSharing &&
                l->pps->constrained_intra_pred_flag == 0)
                l->reconstruct = 1;
        }
        std::memcpy(l->mbAvailable, l->availability, l->numMbs);
        std::memset(l->sliceStarts, 0, l->numMbs);
        // AnyDelivered reads this count after a failure, so it must not still hold that of the
        // previous picture.
        l->sliceCount = 0;
    }
}

// The buffers of rate control pay for an input frame that graceful degradation dropped.
void CreditDroppedFrame(RuxH264Encoder* x)
{
    // The top layer's method decides for all layers. With method 3 the dropped frame is only
    // counted as pending; otherwise it is credited at once from the bitrates SplitBitrate has just
    // set.
    if (x->sqLyr[x->numSQLyrs - 1]->rcMethod == 3)
    {
        for (uint32_t k = 0; k < x->numSQLyrs; ++k) ++x->sqLyr[k]->rc->pendingFrames;
        return;
    }
    RuxGdCreditOnDrop(x->gd, x->sqLyr, x->numSQLyrs, x->nextBitrate, x->frameRate);
}

// Whether layers 0..k delivered NAL units of the current picture.
bool AnyDelivered(const RuxH264Encoder* x, uint32_t k)
{
    // Layer k, the one that failed, is included because it may have delivered some slices before
    // failing.
    for (uint32_t j = 0; j <= k; ++j)
        if (x->sqLyr[j]->sliceCount != 0)
            return true;
    return false;
}

const char* OnOff(uint32_t value)
{
    return value ? "on" : "off";
}
}  // namespace

// Encodes or drops one input frame. Settings, first pass and bitrate split run for each accepted
// frame; the second pass, pre-processing, third pass and layer encoding only for one that is kept.
// A dropped frame also returns success and is told apart by droppedNow. The lock is held to the
// end, so calls on one encoder run one after another.
uint32_t RuxH264EncoderEncodeFromYuv420Image(RuxH264Encoder* x, const uint32_t* requestedKinds,
                                             const RuxYuv420Image* image,
                                             RuxH264EncOutputBufferCallback outputBuffer,
                                             RuxH264EncDeliveryCallback deliver, void* userData,
                                             int32_t, const uint32_t* halveTl0, uint64_t frameAgeNs)
{
    if (!x)
        return RUX_H264_STATUS_InvalidCodec;
    RuxMutexGuard guard(&x->lock);
    if (!x->picturesReady || !x->layersReady || !x->slicesReady)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_ruxH264EncoderStsLogCategory,
                     "Error! Encoder not constructed/configured correctly.");
        return RUX_H264_STATUS_GeneralError;
    }
    const uint64_t width = RuxYuv420ImageGetWidth(image);
    const uint64_t height = RuxYuv420ImageGetHeight(image);
    // Only a picture smaller than configured is refused, since reading it would run past its edge;
    // a larger one goes through.
    if (width < x->cfg.width || height < x->cfg.height)
    {
        RUX_LOG(RUX_LOG_WARNING, g_ruxH264EncoderStsLogCategory,
                "Encoder not configured to encode the input resolution (%d x %d), configured to "
                "encode %d x %d",
                static_cast<int>(width), static_cast<int>(height), static_cast<int>(x->cfg.width),
                static_cast<int>(x->cfg.height));
        return RUX_H264_STATUS_ResolutionMismatch;
    }
    ApplyGdSettings(x);
    const bool anyIdr = FirstPass(x, requestedKinds);
    // Stands before forceIntra is cleared, so a picture refused here for lack of memory leaves the
    // demand for an intra picture standing.
    const uint32_t levels = ReconfigureLevels(x, x->sqLyr[0]->temporal_id);
    if (levels != kOk)
        return levels;
    x->forceIntra = 0;
    const uint32_t top = x->numSQLyrs - 1;
    // The spatial filter is for camera pictures of more than 2024 macroblocks: 1280x720 has 80 *
    // 45 = 3600 and gets it, 640x480 has 1200 and does not.
    x->rc[top]->spatialFilterMode =
        !x->cfg.windowSharing && x->sqLyr[top]->numMbs > 2024 ? x->cfg.spatialFilter : 0;
    if (x->cfg.windowSharing)
        WindowSharing(x);
    SplitBitrate(x);
    uint32_t frameBits = 0;
    // RuxGdDropFrame stands to the left of the && and so is called for IDR pictures too, even
    // though its answer cannot drop them.
    const bool drop = RuxGdDropFrame(x->gd) && !anyIdr;
    x->droppedNow = x->gd->droppedNow = drop;
    RuxGdHistoryPush(&x->gd->ring, drop ? 0 : 1);
    if (drop)
        CreditDroppedFrame(x);
    else
    {
        // Gets the configuration that SecondPass reads next, so it has to come first.
        RuxH264EncoderSetComputeMode_(&x->cfg, &x->sLyrCfg[0], frameAgeNs);
        uint32_t status = SecondPass(x, halveTl0);
        if (status != kOk)
            return status;
        status = RuxImagePreprocess_(x, image);
        if (status != kOk)
            return status;
        ThirdPass(x);
        // Lowest layer first, because the upper ones refer to its result. The bits of all layers,
        // with their overhead, add up in frameBits.
        for (uint32_t k = 0; k < x->numSQLyrs; ++k)
        {
            uint32_t bits = 0;
            uint32_t overhead = 0;
            status = RuxEncodeSQLyr_(x, x->sqLyr[k], outputBuffer, deliver, userData, k,
                                     x->cfg.startCodes != 0, &bits, &overhead);
            if (status != kOk)
            {
                // The decoder has part of this picture and the encoder's references differ from
                // its own until both start over.
                if (AnyDelivered(x, k))
                    x->forceIntra = 1;
                return status;
            }
            frameBits += bits + overhead;
        }
        if (x->cfg.windowSharing)
            RUX_LOG(RUX_LOG_INFO, g_ruxH264EncoderAppSharingLogCategory,
                    "Assigned Rate = %d, TId = %u, QP = %u, Bits Produced = %u kbits",
                    static_cast<int>(x->totalBitrate), unsigned{x->sqLyr[0]->temporal_id},
                    static_cast<unsigned>(x->rc[top]->qp), frameBits / 1000);
    }
    // A dropped frame leaves the bits of the last coded one while graceful degradation runs.
    if (!drop || !x->cfg.gd.enable)
        x->lastBits = frameBits / RuxGdFrameRateDivisor(x->gd);
    // Reached by dropped frames as well, but not after an error, which has returned earlier.
    RuxGdResolutionChangeUpdate_(x->gd, x, x->sqLyr[0]->temporal_id);
    // The settings are logged once per change, after the picture, so that the derived values are
    // filled in. In window sharing mode the mark is kept and the log follows once that mode is
    // off.
    if (!x->cfg.windowSharing && x->settingsChanged)
    {
        RuxH264EncoderOutputSettings_(x);
        x->settingsChanged = 0;
    }
    return kOk;
}

// Writes the settings of each layer to the log. It mixes configured values from the layer
// configuration with running ones from the layer record and its rate control, such as the QP
// range, so the output shows what is in force as well as what was asked for. It takes no lock
// itself; the encode entry calls it while holding the encoder's.
void RuxH264EncoderOutputSettings_(RuxH264Encoder* x)
{
    const RuxLogCategory c = g_ruxH264EncoderSettingsLogCategory;
    const RuxH264EncCfg& cfg = x->cfg;
    RUX_LOG_TEXT(RUX_LOG_INFO, c, "****** Encoder Settings ******");
    RUX_LOG(RUX_LOG_INFO, c, "num spatial+quality layers     : %u", x->numSQLyrs);
    RUX_LOG(RUX_LOG_INFO, c, "maximum number of threads      : %u", cfg.numThreads);
    RUX_LOG(RUX_LOG_INFO, c, "width and height of the input  : %ux%u", cfg.width, cfg.height);
    RUX_LOG_TEXT(RUX_LOG_INFO, c,
                 cfg.windowSharing ? "synthetic image coding (window sharing mode)"
                                   : "encoding input from the camera (NOT window sharing mode)");
    for (uint32_t k = 0; k < x->numSQLyrs; ++k)
    {
        const sqLyrData* l = x->sqLyr[k];
        const RuxRC* rc = l->rc;
        const uint32_t s = l->dependency_id;
        const uint32_t q = l->quality_id;
        const RuxH264EncSLyrCfg& sc = x->sLyrCfg[s];
        const RuxH264EncQLyrCfg& qc = sc.qLyr[q];
        RUX_LOG(RUX_LOG_INFO, c, "*----- Spatial Layer %u Quality Layer %u Settings -----* \n", s,
                q);
        RUX_LOG(RUX_LOG_INFO, c, "resolution                             :   %ux%u", l->widthPx,
                l->heightPx);
        RUX_LOG(RUX_LOG_INFO, c, "entropy coding mode(0:cavlc/1:cabac)   :   %u",
                qc.entropyCodingMode);
        RUX_LOG(RUX_LOG_INFO, c, "temporal layering mode                 :   %u", l->tMode);
        RUX_LOG(RUX_LOG_INFO, c, "multiple reference frames              :   %s",
                OnOff(cfg.multipleReferenceFrames));
        RUX_LOG(RUX_LOG_INFO, c, "mark all frames as reference frames    :   %s",
                OnOff(cfg.markAllFramesAsReference));
        RUX_LOG(RUX_LOG_INFO, c, "use 1 bit for idr_pic_id               :   %s",
                OnOff(cfg.oneBitIdrPicId));
        RUX_LOG(RUX_LOG_INFO, c, "background refresh qp step             :   %u",
                cfg.backgroundRefresh.qpStep);
        RUX_LOG(RUX_LOG_INFO, c, "background refresh min. qp             :   %u\n",
                cfg.backgroundRefresh.minQp);
        RUX_LOG(RUX_LOG_INFO, c, "rc method(0:fixed qp/1:normal/2:hme RC):   %u", qc.rc.rcMethod);
        RUX_LOG(RUX_LOG_INFO, c, "fps                                    :   %u", l->frameRate);
        // The first number is what SecondPass last took from nextBitrate. After a dropped frame,
        // which skips that pass, it is still that of an earlier picture.
        RUX_LOG(RUX_LOG_INFO, c, "bitrate(kbps)(current/next frame)      :   %u/%u", l->bitrate,
                x->nextBitrate[s][q]);
        RUX_LOG(RUX_LOG_INFO, c, "initial qp                             :   %u", qc.rc.initQp);
        RUX_LOG(RUX_LOG_INFO, c, "min. qp                                :   %u", rc->minQp);
        RUX_LOG(RUX_LOG_INFO, c, "max. qp                                :   %u", rc->maxQp);
        // Any method other than 0, the fixed QP, reads as on.
        RUX_LOG(RUX_LOG_INFO, c, "enhance layer rc                       :   %s",
                OnOff(qc.rc.rcMethod));
        RUX_LOG(RUX_LOG_INFO, c, "temporal layer 2 delta qp              :   %u",
                sc.tLyr[2].deltaQp);
        RUX_LOG(RUX_LOG_INFO, c, "temporal layer 3 delta qp              :   %u",
                sc.tLyr[3].deltaQp);
        RUX_LOG(RUX_LOG_INFO, c, "ATBA on                                :   %u",
                unsigned{qc.rc.atbaOn});
        // Two digits, so that 5 % reads 0.05 and not 0.5; rounded, because the Q20 ratios are
        // truncated and 5 % would otherwise read 0.04.
        auto percent = [](uint32_t q20)
        { return static_cast<int>((uint64_t{q20} * 100 + (1u << 19)) >> 20); };
        // Slot 1 is left out; SecondPass gives its default the same value as slot 0. A ratio of
        // 52428 becomes (5242800 + 524288) >> 20 = 5 and is printed as 05.
        RUX_LOG(RUX_LOG_INFO, c, "temporal bit allocation ratio          :   0.%02d 0.%02d 0.%02d",
                percent(rc->ratio[0]), percent(rc->ratio[2]), percent(rc->ratio[3]));
        // There is no separate switch: a delta QP of 0 is what reads as off.
        RUX_LOG(RUX_LOG_INFO, c, "subjective improvement 1               :   %s",
                OnOff(qc.subjective.deltaQp));
        RUX_LOG(RUX_LOG_INFO, c, "subjective improvement 1 delta qp      :   %u",
                qc.subjective.deltaQp);
        RUX_LOG(RUX_LOG_INFO, c, "subjective improvement 2(dblk offset)  :   %s\n",
                OnOff(qc.subjectiveImprovement2));
        RUX_LOG(
            RUX_LOG_INFO, c,
            "*------ Temporal Layer Settings (for spatial layer %u, quality layer %u) -----* \n", s,
            q);
        RUX_LOG_TEXT(RUX_LOG_INFO, c, "        Layer                   : 0 / 1 / 2 / 3");
        // One column per temporal id, printed whatever the temporal mode, so columns of ids the
        // mode does not use appear too.
        const RuxH264EncTLyrCfg* t = sc.tLyr;
        RUX_LOG(RUX_LOG_INFO, c, "intra skip mode(0~4)            : %u / %u / %u / %u",
                t[0].intraSkipMode, t[1].intraSkipMode, t[2].intraSkipMode, t[3].intraSkipMode);
        RUX_LOG(RUX_LOG_INFO, c, "intra coding mode               : %u / %u / %u / %u",
                t[0].intraCodingMode, t[1].intraCodingMode, t[2].intraCodingMode,
                t[3].intraCodingMode);
        RUX_LOG(RUX_LOG_INFO, c, "me method(0:full/1:dia/2:hme)   : %u / %u / %u / %u",
                t[0].me.search.meMethod, t[1].me.search.meMethod, t[2].me.search.meMethod,
                t[3].me.search.meMethod);
        RUX_LOG(RUX_LOG_INFO, c, "me accuracy(0:int/1:half/2:qrtr): %u / %u / %u / %u",
                t[0].me.search.meAccuracy, t[1].me.search.meAccuracy, t[2].me.search.meAccuracy,
                t[3].me.search.meAccuracy);
        RUX_LOG(RUX_LOG_INFO, c,
                "search range(x,y)               : (%2u,%2u) / (%2u,%2u) / (%2u,%2u) / (%2u,%2u)",
                t[0].me.search.searchRangeX, t[0].me.search.searchRangeY,
                t[1].me.search.searchRangeX, t[1].me.search.searchRangeY,
                t[2].me.search.searchRangeX, t[2].me.search.searchRangeY,
                t[3].me.search.searchRangeX, t[3].me.search.searchRangeY);
        RUX_LOG(RUX_LOG_INFO, c, "me early exit                   : %s / %s / %s / %s",
                OnOff(t[0].me.search.meEarlyExit), OnOff(t[1].me.search.meEarlyExit),
                OnOff(t[2].me.search.meEarlyExit), OnOff(t[3].me.search.meEarlyExit));
        RUX_LOG(RUX_LOG_INFO, c, "non-sq. block mode              : %u / %u / %u / %u",
                t[0].me.search.nonSqBlockMode, t[1].me.search.nonSqBlockMode,
                t[2].me.search.nonSqBlockMode, t[3].me.search.nonSqBlockMode);
        RUX_LOG(RUX_LOG_INFO, c, "4x4 me                          : %s / %s / %s / %s",
                OnOff(t[0].me.me4x4), OnOff(t[1].me.me4x4), OnOff(t[2].me.me4x4),
                OnOff(t[3].me.me4x4));
        // Printed for every layer, although ReconfigureLevels applies these values to the lowest
        // one only, and only where its method is 2.
        RUX_LOG(RUX_LOG_INFO, c, "hme - number of layers          : %u / %u / %u / %u",
                t[0].me.hme.numLayers, t[1].me.hme.numLayers, t[2].me.hme.numLayers,
                t[3].me.hme.numLayers);
        RUX_LOG(RUX_LOG_INFO, c,
                "hme - bottom layer search range : (%2u,%2u) / (%2u,%2u) / (%2u,%2u) / (%2u,%2u)",
                t[0].me.hme.bottomRangeX, t[0].me.hme.bottomRangeY, t[1].me.hme.bottomRangeX,
                t[1].me.hme.bottomRangeY, t[2].me.hme.bottomRangeX, t[2].me.hme.bottomRangeY,
                t[3].me.hme.bottomRangeX, t[3].me.hme.bottomRangeY);
        RUX_LOG(RUX_LOG_INFO, c,
                "hme - bottom layer sparse level : (%2u,%2u) / (%2u,%2u) / (%2u,%2u) / (%2u,%2u)\n",
                t[0].me.hme.sparseLevelX, t[0].me.hme.sparseLevelY, t[1].me.hme.sparseLevelX,
                t[1].me.hme.sparseLevelY, t[2].me.hme.sparseLevelX, t[2].me.hme.sparseLevelY,
                t[3].me.hme.sparseLevelX, t[3].me.hme.sparseLevelY);
    }
}
