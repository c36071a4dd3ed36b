/*
 * Turns each received RTP packet into one PCM frame for the receiver, reached through a table of
 * function pointers. The record created here carries the decoder base, the sequence state and the
 * mu-law decoder from one packet to the next. A packet passes the sequence check, then the payload
 * lookup, then loss counting, and is expanded and delivered last. A false result at a stage means
 * that no frame was delivered for that packet.
 */
#include "RuxAudioPlugIn.h"
#include "RuxG711Decoder.h"
#include "RuxG711PlugIn.h"
#include "RuxMediaPayload.h"
#include "RuxRtpHeader.h"
#include "RuxSource.h"

namespace
{
constexpr uint32_t kSampleRate = 8000;
// Highest gap still reported as loss: after 100, packet 120 leaves a gap of 19 and counts, while
// 150 leaves 49 and is accepted without counting.
constexpr uint16_t kLargestCountedGap = 19;

struct RuxG711DecoderPlugIn
{
    // Must stay the first member, because Of casts a RuxDecoder pointer straight to the whole
    // record.
    RuxDecoder baseClass;
    void* userData;
    RuxAudioSequence sequence;
    uint32_t sourceId;
    RuxAllocator* allocator;
    RuxG711Decoder decoder;
};
RUX_DECODER_CHECK_BASE_FIRST(RuxG711DecoderPlugIn);

RuxG711DecoderPlugIn* Of(RuxDecoder* decoder)
{
    return reinterpret_cast<RuxG711DecoderPlugIn*>(decoder);
}

RuxDecoder* RuxG711DecoderPlugInNew(const RuxSource* source, const RuxMedia* codec,
                                    RuxClientReceiver* receiver, void* userData,
                                    RuxAllocator* allocator)
{
    auto* record = static_cast<RuxG711DecoderPlugIn*>(
        RuxAllocatorAllocate(allocator, sizeof(RuxG711DecoderPlugIn)));
    if (!record)
        return nullptr;
    if (!RuxDecoderConstruct(&record->baseClass, RuxG711DecoderPlugInGetOps(), codec, receiver))
    {
        // The base was not constructed, so just the memory goes back.
        RuxAllocatorDeallocate(allocator, record, sizeof(RuxG711DecoderPlugIn));
        return nullptr;
    }
    record->userData = userData;
    RuxAudioSequenceClear(&record->sequence);
    record->sourceId = source ? RuxSourceGetId(source) : 0;
    record->allocator = allocator;
    if (!RuxG711DecoderConstruct(&record->decoder, allocator))
    {
        // The base is already constructed here and has to be destructed before its memory is
        // released.
        RuxDecoderDestruct(&record->baseClass);
        RuxAllocatorDeallocate(allocator, record, sizeof(RuxG711DecoderPlugIn));
        return nullptr;
    }
    return &record->baseClass;
}

void RuxG711DecoderPlugInDelete(RuxDecoder* decoder)
{
    RuxG711DecoderPlugIn* record = Of(decoder);
    // Copied out first, since the allocator pointer lives inside the block that it is about to
    // free.
    RuxAllocator* allocator = record->allocator;
    RuxG711DecoderDestruct(&record->decoder);
    RuxDecoderDestruct(&record->baseClass);
    RuxAllocatorDeallocate(allocator, record, sizeof(RuxG711DecoderPlugIn));
}

bool RuxG711DecoderPlugInDecode(RuxG711DecoderPlugIn* record, const RuxDataBuffer* payload,
                                uint32_t timestamp)
{
    const size_t length = RuxDataBufferGetLength(payload);
    if (length == 0)
        return false;
    RuxDataBuffer* samples =
        RuxG711DecoderDecodeMuLaw(&record->decoder, RuxDataBufferGetDataConst(payload), length);
    if (!samples)
        return false;
    RuxPcmFrame pcm;
    RuxPcmFrameConstruct(&pcm, 16, kSampleRate, 1, record->allocator);
    // Mu-law holds one sample per byte, so the payload length is also the sample count: 160 bytes
    // give 160 samples, or 320 bytes of PCM.
    RuxPcmFrameSetDataBuffer(&pcm, static_cast<uint32_t>(length), samples);
    RuxAudioPlugInDeliver(&record->baseClass, &pcm, timestamp, record->userData, record->allocator);
    RuxPcmFrameDestruct(&pcm);
    return true;
}

bool RuxG711DecoderPlugInReceivePacket(RuxDecoder* decoder, const RuxRtpHeader* header,
                                       RuxMediaPayload* payload)
{
    RuxG711DecoderPlugIn* record = Of(decoder);
    const uint32_t timestamp = RuxRtpHeaderGetTimestamp(header);
    uint16_t gap = 0;
    if (RuxAudioSequenceCheck(&record->sequence, RuxRtpHeaderGetSequenceNumber(header), &gap) ==
        RUX_AUDIO_SEQUENCE_OLD)
        return false;
    RuxMediaDescription* packet = RuxMediaPayloadGetDescription(payload, RUX_MEDIA_PAYLOAD_KEY_PKT);
    if (!packet)
        return false;
    // Runs before decoding, so a packet whose payload turns out empty still reports the loss in
    // front of it.
    if (gap != 0 && gap <= kLargestCountedGap)
        RuxDecoderAddLostPackets(decoder, gap);
    return RuxG711DecoderPlugInDecode(record, RuxMediaDescriptionGetDataBuffer(packet), timestamp);
}

uint32_t RuxG711DecoderPlugInGetCodecVersion(RuxDecoder*)
{
    return 1;
}

void RuxG711DecoderPlugInSetCodecVersion(RuxDecoder*, uint32_t) {}

// The entries are positional and must follow the field order of RuxDecoderPlugInOps.
const RuxDecoderPlugInOps kOps = {
    RuxG711DecoderPlugInNew,
    RuxG711DecoderPlugInDelete,
    RuxG711DecoderPlugInReceivePacket,
    nullptr,
    RuxG711DecoderPlugInGetCodecVersion,
    RuxG711DecoderPlugInSetCodecVersion,
    nullptr,
};
}  // namespace

const RuxDecoderPlugInOps* RuxG711DecoderPlugInGetOps(void)
{
    return &kOps;
}
