// Layer state after a successful decode and delivery of the current frame.
//
// This first form keeps only the state the scan and the checks read (the last decoded packet, the
// current and TL0 frames' completed layers, the temporal level needed); the layer table, the
// active and target layer counts and the display of pictures come with the display rules.

#include "RuxH264Rtp.h"
#include "RuxSvcDecoderInternal.h"

namespace rux::svcdecoder
{
bool RuxSvcDecoderOnDecoded_(RuxSvcDecoder* d, const RuxSvcDecoderCacheEntry* e,
                             const RuxDataBuffer* nal, bool isVcl, bool isLateTl0,
                             int32_t layersComplete)
{
    RUX_SVC_LOG(RUX_LOG_INFO,
                "Decode %c%c source %u length %lu RTP seq %u%s timestamp %lu type %u succeeded: "
                "%d layers complete.",
                LayerLetter(e->dLevel), LevelLetter(e), d->sourceId,
                static_cast<unsigned long>(RuxDataBufferGetLength(nal)), e->rtpSeq,
                e->packetType == RUX_H264_RTP_PACKET_TYPE_FU_A ? "+" : "",
                static_cast<unsigned long>(e->rtpTimestamp), RuxH264RtpPacketGetNalType(nal),
                layersComplete);
    if (!d->haveDecoded || SeqLess(d->lastDecodedSeq, e->rtpSeq))
        d->lastDecodedSeq = e->rtpSeq;
    d->haveDecoded = true;
    if (!isLateTl0)
    {
        d->haveUndisplayedFrame = true;
        if (isVcl)
            d->curFrameLayers = d->curFrameLayersCompleted = layersComplete;
    }
    if (e->tLevel == 0 && isVcl)
        d->tl0LayersCompleted = layersComplete;
    d->tLayerNeeded = RUX_SVC_DECODER_NEED_NOTHING;
    return true;
}

void RuxSvcDecoderDisplayOrResetCurrentFrame_(RuxSvcDecoder* d)
{
    if (!d->haveUndisplayedFrame)
        return;
    if (d->curFrameLayers <= 0)
    {
        d->codecCalls->abandonPicture(d->codecCalls->context, &d->decoder);
        RUX_SVC_LOG(RUX_LOG_DEBUG,
                    "Discarding level %c frame from source %u with timestamp %lu: no complete "
                    "layers.",
                    d->curFrameIsIntra ? 'I' : static_cast<char>('0' + d->curFrameTLevel),
                    d->sourceId, static_cast<unsigned long>(d->curFrameTimestamp));
    }
    d->haveUndisplayedFrame = false;
    d->curFrameLayers = 0;
}
}  // namespace rux::svcdecoder
