#include "RuxAudioPlugIn.h"

#include "RuxFrameBase.h"
#include "RuxMediaFrame.h"

namespace
{
const RuxMediaFormat kPcmFormat = {'*' | 'P' << 8 | 'C' << 16 | 'M' << 24};
}  // namespace

const RuxPcmFrame* RuxAudioPlugInGetPcmFrame(const RuxFrameBase* frame, RuxTime* wallClockTime)
{
    if (!frame)
        return nullptr;
    RuxMediaFrame* media = RuxFrameBaseGetMediaFrame(const_cast<RuxFrameBase*>(frame));
    if (!media || !RuxMediaFormatEqual(RuxMediaFrameGetFormat(media), &kPcmFormat))
        return nullptr;
    *wallClockTime = RuxMediaFrameGetWallClockTime(media);
    return RuxMediaFrameGetPcmFrame(media);
}

bool RuxAudioPlugInAppendPcmFormat(RuxVector_RuxMediaFormat* formats)
{
    return RuxVector_RuxMediaFormatPushBack(formats, &kPcmFormat);
}

bool RuxAudioPlugInDeliver(RuxDecoder* decoder, const RuxPcmFrame* pcm, uint32_t rtpTimestamp,
                           void* userData, RuxAllocator* allocator)
{
    (void)userData;  // the receiver takes no context with a frame
    RuxMediaFrame frame;
    if (!RuxMediaFrameConstruct(&frame, pcm, RuxDecoderGetElapsedTime(decoder, rtpTimestamp),
                                RuxDecoderGetCaptureTime(decoder, rtpTimestamp), allocator))
        return false;
    bool delivered = RuxMediaFrameSetSource(&frame, RuxDecoderGetCodecName(decoder), nullptr);
    if (delivered)
        delivered = RuxDecoderProcessMedia(decoder, RuxMediaFrameGetFrameBase(&frame));
    RuxMediaFrameDestruct(&frame);
    return delivered;
}

uint32_t RuxAudioPlugInSend(RuxEncoder* encoder, RuxDataBuffer* payload,
                            uint32_t timestampIncrement, bool marker, RuxTime wallClockTime,
                            void* userData)
{
    RuxEncodedPacketInfo info;
    RuxEncodedPacketInfoConstruct(&info, timestampIncrement, marker, false, false, wallClockTime,
                                  false, false, false, 1, 0);
    const uint32_t sent = RuxEncoderSendEncodedFrame(encoder, payload, &info, userData, false);
    RuxEncodedPacketInfoDestruct(&info);
    return sent;
}

void RuxAudioSequenceClear(RuxAudioSequence* sequence)
{
    sequence->started = false;
    sequence->expected = 0;
    RuxSequenceResyncClear(&sequence->resync);
}

RuxAudioSequenceResult RuxAudioSequenceCheck(RuxAudioSequence* sequence, uint16_t sequenceNumber,
                                             uint16_t* gap)
{
    *gap = 0;
    RuxAudioSequenceResult result = RUX_AUDIO_SEQUENCE_FIRST;
    if (sequence->started)
    {
        const uint16_t difference = static_cast<uint16_t>(sequenceNumber - sequence->expected);
        if (!(difference & 0x8000))
        {
            *gap = difference;
            result = RUX_AUDIO_SEQUENCE_IN_ORDER;
            RuxSequenceResyncClear(&sequence->resync);
        }
        else if (!RuxSequenceResyncIsRestart(&sequence->resync, sequenceNumber))
        {
            return RUX_AUDIO_SEQUENCE_OLD;
        }
    }
    sequence->started = true;
    sequence->expected = static_cast<uint16_t>(sequenceNumber + 1);
    return result;
}
