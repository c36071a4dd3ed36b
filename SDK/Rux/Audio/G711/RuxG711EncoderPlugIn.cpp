/*
 * Codes PCM frames to mu-law and hands each one to the sender as a single payload. The process
 * entry point extracts the PCM view and its time, the format check rejects what the wire cannot
 * carry, and the send step codes into a temporary buffer that lives for that one call. The record
 * keeps nothing from one frame to the next beyond the allocator and user data set at creation.
 */
#include "RuxAudioCommon.h"
#include "RuxAudioPlugIn.h"
#include "RuxG711Encoder.h"
#include "RuxG711PlugIn.h"

namespace
{
constexpr uint32_t kSampleRate = 8000;
constexpr uint32_t kChannels = 1;

struct RuxG711EncoderPlugIn
{
    // Must stay the first member, because Of casts a RuxEncoder pointer straight to the whole
    // record.
    RuxEncoder baseClass;
    RuxAllocator* allocator;
    void* userData;
};
RUX_ENCODER_CHECK_BASE_FIRST(RuxG711EncoderPlugIn);

RuxG711EncoderPlugIn* Of(RuxEncoder* encoder)
{
    return reinterpret_cast<RuxG711EncoderPlugIn*>(encoder);
}

RuxEncoder* RuxG711EncoderPlugInNew(const RuxSource*, const RuxMedia* codec,
                                    RuxClientSender* sender, void* userData,
                                    RuxAllocator* allocator)
{
    auto* record = static_cast<RuxG711EncoderPlugIn*>(
        RuxAllocatorAllocate(allocator, sizeof(RuxG711EncoderPlugIn)));
    if (!record)
        return nullptr;
    if (!RuxEncoderConstruct(&record->baseClass, RuxG711EncoderPlugInGetOps(), codec, sender))
    {
        // Construction of the base failed, so there is nothing to destruct and just the memory is
        // returned.
        RuxAllocatorDeallocate(allocator, record, sizeof(RuxG711EncoderPlugIn));
        return nullptr;
    }
    record->allocator = allocator;
    record->userData = userData;
    return &record->baseClass;
}

void RuxG711EncoderPlugInDelete(RuxEncoder* encoder)
{
    RuxG711EncoderPlugIn* record = Of(encoder);
    // Read before the record is torn down, as the pointer is stored in the block being freed.
    RuxAllocator* allocator = record->allocator;
    RuxEncoderDestruct(&record->baseClass);
    RuxAllocatorDeallocate(allocator, record, sizeof(RuxG711EncoderPlugIn));
}

// The wire carries 8 kHz mono only: coding another format would send audio at the wrong speed.
bool FormatIsCodable(const RuxPcmFrame* pcm)
{
    const uint32_t rate = RuxPcmFrameGetSampleRate(pcm);
    if (rate != kSampleRate)
    {
        RUX_LOG(RUX_LOG_ERROR, g_ruxAudioLogCategory,
                "Pcm Sample Rate of %u was sent to %u encoder", rate, kSampleRate);
        return false;
    }
    const uint32_t channels = RuxPcmFrameGetNumChannels(pcm);
    if (channels != kChannels)
    {
        RUX_LOG(RUX_LOG_ERROR, g_ruxAudioLogCategory,
                "Number of Audio Channels %d does not match %d that is configured by Speex",
                static_cast<int32_t>(channels), static_cast<int32_t>(kChannels));
        return false;
    }
    return RuxPcmFrameGetBitsPerSample(pcm) == 16;
}

bool RuxG711EncoderPlugInSendFrame(RuxG711EncoderPlugIn* record, const RuxPcmFrame* pcm,
                                   RuxTime time)
{
    if (!FormatIsCodable(pcm))
        return false;
    const uint32_t n = RuxPcmFrameGetNumSamples(pcm);
    RuxDataBuffer payload;
    // One byte per sample, so n serves as the buffer size, the input count and the output capacity
    // below.
    if (!RuxDataBufferConstruct(&payload, n, record->allocator))
        return false;
    // An empty frame sends nothing yet still returns true.
    if (n > 0)
    {
        const int32_t produced =
            RuxG711MuLawEncode(RuxPcmFrameGetSamplesConst(pcm), static_cast<int32_t>(n),
                               RuxDataBufferGetData(&payload), static_cast<int32_t>(n));
        RuxDataBufferSetLength(&payload, static_cast<size_t>(produced));
        // The sample count is also the RTP timestamp step: a frame of 160 samples moves the
        // timestamp by 160.
        RuxAudioPlugInSend(&record->baseClass, &payload, n, false, time, record->userData);
    }
    RuxDataBufferDestruct(&payload);
    return true;
}

bool RuxG711EncoderPlugInProcessFrame(RuxEncoder* encoder, const RuxFrameBase* frame)
{
    RuxTime time = 0;
    const RuxPcmFrame* pcm = RuxAudioPlugInGetPcmFrame(frame, &time);
    // A frame without PCM, such as a picture, gives null here and is refused before any format
    // check.
    return pcm && RuxG711EncoderPlugInSendFrame(Of(encoder), pcm, time);
}

void SetBitRate(RuxEncoder*, uint32_t) {}  // the rate is fixed
// Fills two slots of the operation table whose answer is zero.
uint32_t Zero(RuxEncoder*)
{
    return 0;
}
void GetBitRateRange(RuxEncoder*, uint32_t* minimum, uint32_t* maximum)
{
    *minimum = 0;
    *maximum = 0;
}
}  // namespace

const RuxEncoderPlugInOps* RuxG711EncoderPlugInGetOps(void)
{
    // Built on the first call and kept for the life of the program, so the returned pointer stays
    // valid and is the same each time.
    static const RuxEncoderPlugInOps ops = RuxAudioPlugInEncoderOps(
        RuxG711EncoderPlugInNew, RuxG711EncoderPlugInDelete, RuxG711EncoderPlugInProcessFrame,
        SetBitRate, Zero, Zero, GetBitRateRange);
    return &ops;
}
