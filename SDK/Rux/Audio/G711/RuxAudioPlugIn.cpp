/*
 * Gives audio codecs the common path between the SDK's media records and their own PCM and payload
 * code. On the way in, a media frame is checked for the PCM format and unwrapped; on the way out,
 * decoded PCM is wrapped and delivered, or an encoded payload is sent with its packet info. The
 * operation table joins the codec's own functions to fixed answers. The sequence check keeps its
 * state in the caller's record, which must be cleared before its first use.
 */
#include "RuxAudioPlugIn.h"

#include "RuxFrameBase.h"
#include "RuxMediaFrame.h"

namespace
{
// The four characters are packed with the first one in the lowest byte.
const RuxMediaFormat kPcmFormat = {'*' | 'P' << 8 | 'C' << 16 | 'M' << 24};
}  // namespace

// The wall-clock time is written only on success, so a caller must test the result before reading
// it.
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

namespace
{
bool GetPcmFormats(RuxEncoder*, RuxVector_RuxMediaFormat* formats)
{
    return RuxAudioPlugInAppendPcmFormat(formats);
}
bool GetSupportedPcmFormats(RuxEncoder*, RuxVector_RuxMediaFormat* formats)
{
    RuxAudioPlugInAppendPcmFormat(formats);
    return true;
}
void SetResolution(RuxEncoder*, const RuxSize*) {}
void SetValue(RuxEncoder*, uint32_t) {}
uint32_t Zero(RuxEncoder*)
{
    return 0;
}
bool ProcessNack(RuxEncoder*, uint16_t)
{
    return false;
}
void Nothing(RuxEncoder*) {}
void ProcessReceiverReport(RuxEncoder*, uint32_t, const RuxRtcpReportBlock*) {}
void SetSuspended(RuxEncoder*, uint8_t) {}
uint32_t One(RuxEncoder*)
{
    return 1;
}
bool SupportsRtx(const RuxMedia*)
{
    return false;
}
void SetServerParams(RuxEncoder*, const RuxSize*, const RuxSize*, uint32_t, uint32_t, uint32_t,
                     uint32_t, uint32_t, uint32_t)
{
}
}  // namespace

// The table is filled by position, so the entries must stay in the order of the struct's members.
// The compiler cannot notice a swap between slots of the same signature, such as two that take
// SetValue or Zero.
RuxEncoderPlugInOps RuxAudioPlugInEncoderOps(
    decltype(RuxEncoderPlugInOps::create) create, decltype(RuxEncoderPlugInOps::destroy) destroy,
    decltype(RuxEncoderPlugInOps::processFrame) processFrame,
    decltype(RuxEncoderPlugInOps::setBitRate) setBitRate,
    decltype(RuxEncoderPlugInOps::getMinBitRate) getMinBitRate,
    decltype(RuxEncoderPlugInOps::getMaxBitRate) getMaxBitRate,
    decltype(RuxEncoderPlugInOps::getBitRateRange) getBitRateRange)
{
    return {
        create,
        destroy,
        processFrame,
        GetPcmFormats,
        GetSupportedPcmFormats,
        SetResolution,
        SetValue,  // frame rate
        setBitRate,
        Zero,  // frame rate
        getMinBitRate,
        getMaxBitRate,
        getBitRateRange,
        Zero,  // packet cache size: no retransmission
        ProcessNack,
        Nothing,  // FIR
        ProcessReceiverReport,
        Nothing,  // force intra
        nullptr,  // stop
        SetSuspended,
        One,       // codec version
        SetValue,  // codec version
        Nothing,   // pause
        Nothing,   // resume
        SupportsRtx,
        SetServerParams,
        Zero,  // quality
    };
}

bool RuxAudioPlugInDeliver(RuxDecoder* decoder, const RuxPcmFrame* pcm, uint32_t rtpTimestamp,
                           void* userData, RuxAllocator* allocator)
{
    (void)userData;  // the receiver takes no context with a frame
    RuxMediaFrame frame;
    if (!RuxMediaFrameConstruct(&frame, pcm, RuxDecoderGetElapsedTime(decoder, rtpTimestamp),
                                RuxDecoderGetCaptureTime(decoder, rtpTimestamp), allocator))
        return false;
    // From here on the frame is constructed, so a failed source name skips the delivery but still
    // reaches the destruct below.
    bool delivered = RuxMediaFrameSetSource(&frame, RuxDecoderGetCodecName(decoder), nullptr);
    if (delivered)
        delivered = RuxDecoderProcessMedia(decoder, RuxMediaFrameGetFrameBase(&frame));
    RuxMediaFrameDestruct(&frame);
    return delivered;
}

// The packet info lives only for this call. The payload is not released here; the caller still has
// its own hold on it to settle.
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

// The next packet after this counts as the first, whatever its number; expected has no meaning
// while started is false.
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
        // The subtraction wraps at 16 bits. With 65535 expected, number 1 gives 2: packets 65535
        // and 0 are missing. With 100 expected, number 98 gives 65534, whose top bit marks it as
        // behind.
        const uint16_t difference = static_cast<uint16_t>(sequenceNumber - sequence->expected);
        if (!(difference & 0x8000))
        {
            *gap = difference;
            result = RUX_AUDIO_SEQUENCE_IN_ORDER;
            // A packet in order ends any suspicion of a restart, so stray old packets on either
            // side of it are not taken together as one.
            RuxSequenceResyncClear(&sequence->resync);
        }
        else if (!RuxSequenceResyncIsRestart(&sequence->resync,
                                             static_cast<uint16_t>(sequence->expected - 1),
                                             sequenceNumber))
        {
            // Neither started nor expected changes here, so a late packet cannot pull the sequence
            // back. When a restart is recognised instead, the result stays FIRST with a gap of 0
            // and counting goes on from the new number.
            return RUX_AUDIO_SEQUENCE_OLD;
        }
    }
    sequence->started = true;
    sequence->expected = static_cast<uint16_t>(sequenceNumber + 1);
    return result;
}
