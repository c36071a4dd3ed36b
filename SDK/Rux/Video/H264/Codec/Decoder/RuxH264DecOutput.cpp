// RuxH264DecoderGetYuv420Image: hands out the current picture of a layer, through frame
// interpolation when that is on.
#include "RuxH264DecConceal.h"
#include "RuxH264DecNal.h"
#include "RuxH264Log.h"

namespace
{
// The level is tested first, so the message arguments are evaluated only when that level is
// logged. Both arms are void-like expressions, which lets a use stand as a plain statement.
#define OUTPUT_LOG(level, ...)                                                                 \
    (::rux::detail::LogUnionTest((level), RuxH264DecoderLogCategory())                         \
         ? RuxLogDoFormatted_((level), RuxH264DecoderLogCategory(), RUX_SOURCE_PATH, __LINE__, \
                              "RuxH264DecoderGetYuv420Image", __VA_ARGS__)                     \
         : (void)0)

// A concealed upper layer over a coarsely coded base looks worse than skipping the picture.
constexpr uint8_t kConcealedHideQp = 40;

// An empty slot counts as idle. The caller holds the decoder mutex while this runs.
bool AnySliceBusy(const RuxH264Decoder* d)
{
    for (uint32_t t = 0; t < d->maxThreads; ++t)
        if (d->sliceCtx[t] && !d->sliceCtx[t]->idle)
            return true;
    return false;
}

// The frame interpolator, made on first use; null when it cannot be made, and the picture then
// goes out as with interpolation off.
RuxH264FrameInterpolator* Interpolator(RuxH264Decoder* d)
{
    // An interpolator made earlier stays in d->frameInterpolation when the type goes back to 0;
    // HandToInterpolation then resets it.
    if (d->interpolationType == 0)
        return nullptr;
    if (d->frameInterpolation)
        return d->frameInterpolation;
    auto* fi = static_cast<RuxH264FrameInterpolator*>(
        RuxAllocatorAllocate(d->allocator, sizeof(RuxH264FrameInterpolator)));
    if (!fi)
        return nullptr;
    if (!RuxH264FrameInterpolatorConstruct(fi, RuxH264DecoderAllocatorGetAligned_(d->allocator)))
    {
        // Only raw storage is given back here. The field is still null, so the next picture tries
        // again.
        RuxAllocatorDeallocate(d->allocator, fi, sizeof(RuxH264FrameInterpolator));
        return nullptr;
    }
    d->frameInterpolation = fi;
    return fi;
}

// The first output of the current picture: 0 to hand out `layer`, else the failure.
uint32_t PrepareOutput(RuxH264Decoder* d, uint32_t layer, uint32_t done)
{
    if (layer >= d->numSLyrsToDecode)
    {
        // Refusals set the flag too, so that a repeated call does not run this function again for
        // the same picture.
        d->outputTaken = 1;
        return RUX_H264_STATUS_InvalidSpatialLayer;
    }
    const bool top = layer + 1 == d->numSLyrsToDecode;
    // A layer below the top needs decLoopMode 2, or decLoopMode 1 with curPicRefPath set. With
    // three layers to decode, layer 1 in mode 0 is refused, while layer 2 passes in every mode.
    if (!top && d->decLoopMode < 2 && !(d->decLoopMode == 1 && d->curPicRefPath))
    {
        d->outputTaken = 1;
        return RUX_H264_STATUS_NoBaseImageSingleLoop;
    }
    // `done` is a count and `layer` an index: with done = 1, layer 0 is ready and layer 1 has to
    // be concealed below.
    if (layer < done)
    {
        // A lower layer goes out before its upper layers arrived: finish it now.
        if (done < d->numSLyrsToDecode)
            RuxH264FinishLayers(d->curLyrList[layer], d->decLoopMode == 2 || d->refPath, false,
                                false);
        return RUX_H264_STATUS_Success;
    }
    // Set before concealment is tried, so a failed attempt is not repeated.
    d->outputTaken = 1;
    if (d->interLayerSetupPending)
        return RUX_H264_STATUS_CannotConcealSimulcastEnhancement;
    const RuxH264SQLyrData* base = d->curLyrList[0];
    if (base->nal_unit_type == 5 || base->idr_flag)
        return RUX_H264_STATUS_CannotConcealIdr;
    return RuxConcealSlice(d, done, layer);
}

// A picture that is missing or not meant for output resets the interpolator, as does interpolation
// being off, so the next frame is not paired with one from before the gap.
void HandToInterpolation(RuxH264Decoder* d, uint32_t layer, RuxH264FrameInterpolator* fi)
{
    const RuxH264Picture* picture = d->curLyrList[layer]->reconPic;
    if (fi && picture && picture->outputFlag)
        RuxH264FrameInterpolatorAddFrame(fi, &picture->image, &d->imageInfo);
    else if (d->frameInterpolation)
        RuxH264FrameInterpolatorResetPrevFrame(d->frameInterpolation);
}
}  // namespace

// One decoded picture can take two calls. If the interpolator has a frame pending, the first call
// returns that and sets decoder->interpolatedOut; the next call skips PrepareOutput and returns
// the decoded picture from fi->prevFrame. When slices are busy the call returns before writing any
// of its outputs.
uint32_t RuxH264DecoderGetYuv420Image(RuxH264Decoder* decoder, uint32_t layer,
                                      RuxYuv420Image* image, RuxH264DecodedImageInfo* info,
                                      uint8_t* interpolatedOut)
{
    RuxMutexGuard lock(&decoder->mutex);
    if (AnySliceBusy(decoder))
        return RUX_H264_STATUS_AllThreadsBusy;
    const uint32_t done = decoder->curPicRefPath ? decoder->lyrsDoneRef : decoder->lyrsDone;
    *interpolatedOut = 0;

    RuxH264FrameInterpolator* fi = nullptr;
    uint32_t status = RUX_H264_STATUS_Success;
    if (done == 0 || decoder->outputTaken)
    {
        // Only the decoded picture that follows an interpolated one is still to come.
        if (!decoder->interpolatedOut)
            status = RUX_H264_STATUS_NoDecodedImage;
        else
            fi = decoder->interpolationType ? decoder->frameInterpolation : nullptr;
    }
    else
    {
        status = PrepareOutput(decoder, layer, done);
        if (status == RUX_H264_STATUS_Success)
        {
            // Must come before HandToInterpolation, which passes imageInfo on with the picture.
            RuxH264DecodedImageInfoSetConcealed(&decoder->imageInfo,
                                                decoder->curLyrList[layer]->concealedPic);
            fi = Interpolator(decoder);
            HandToInterpolation(decoder, layer, fi);
            // From here on a further call cannot feed the same picture to the interpolator twice.
            decoder->outputTaken = 1;
        }
    }
    // This refusal returns before the drop below, so the current picture is kept.
    if (status == RUX_H264_STATUS_NoBaseImageSingleLoop)
        return status;
    if (status == RUX_H264_STATUS_NoDecodedImage)
    {
        // Asking again must not cost the picture its place among the references.
        OUTPUT_LOG(RUX_LOG_DEBUG, "%s", RuxH264GetStatusString(status));
        return status;
    }
    if (status != RUX_H264_STATUS_Success)
    {
        OUTPUT_LOG(RUX_LOG_DEBUG, "%s", RuxH264GetStatusString(status));
        RuxH264DecoderDropCurrentPicture(decoder);
        return status;
    }

    if (fi && RuxH264FrameInterpolatorGetNumPending(fi) > 0)
    {
        RuxH264FrameInterpolatorGetFrame(fi, image, info);
        // The interpolated frame takes over the concealed mark of the current picture, whatever
        // GetFrame put into info.
        RuxH264DecodedImageInfoSetConcealed(info, decoder->imageInfo.concealed);
        RuxH264DecodedImageInfoSetDisplay(info, 1);
        decoder->interpolatedOut = 1;
        *interpolatedOut = 1;
        return RUX_H264_STATUS_Success;
    }
    // With a valid previous frame the picture comes from the interpolator, and `layer` plays no
    // part in choosing it. A timestamp mismatch is only logged.
    if (fi && fi->prevFrame.valid)
    {
        RuxYuv420ImageAssign(image, &fi->prevFrame.image);
        RuxH264DecodedImageInfoAssign(info, &fi->prevFrame.info);
        RuxH264DecodedImageInfoSetDisplay(info, 1);
        if (decoder->imageInfo.timestamp != fi->prevFrame.info.timestamp)
            OUTPUT_LOG(RUX_LOG_WARNING, "output prev image x->di ts = %d, x->fi->prevFrame ts = %d",
                       static_cast<int32_t>(decoder->imageInfo.timestamp),
                       static_cast<int32_t>(fi->prevFrame.info.timestamp));
    }
    else
    {
        // The range check matters on a second call, where PrepareOutput has not tested `layer`.
        // Out of range is handled like a missing picture.
        const RuxH264Picture* picture =
            layer < decoder->maxSLyrs ? decoder->curLyrList[layer]->reconPic : nullptr;
        if (!picture)
        {
            status = RUX_H264_STATUS_DecodedImageBufferReset;
            OUTPUT_LOG(RUX_LOG_DEBUG, "%s", RuxH264GetStatusString(status));
            RuxH264DecoderDropCurrentPicture(decoder);
            return status;
        }
        RuxYuv420ImageAssign(image, &picture->image);
        RuxH264DecodedImageInfoAssign(info, &decoder->imageInfo);
        RuxH264DecodedImageInfoSetDisplay(info, picture->outputFlag);
    }
    // The QP is that of the layer directly below: a concealed layer 1 over a layer 0 with sliceQp
    // 40 is marked not to be displayed, with 39 it keeps its mark. The call still succeeds and
    // fills image.
    if (info->concealed && layer > 0 && layer < decoder->maxSLyrs &&
        decoder->curLyrList[layer - 1]->sliceQp >= kConcealedHideQp)
        RuxH264DecodedImageInfoSetDisplay(info, 0);
    // Ends the two-call sequence: with outputTaken still set, the next call reports
    // NoDecodedImage.
    decoder->interpolatedOut = 0;
    *interpolatedOut = 0;
    return RUX_H264_STATUS_Success;
}
