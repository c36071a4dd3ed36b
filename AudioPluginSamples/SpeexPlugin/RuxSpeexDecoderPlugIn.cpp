/*
 * Turns the Speex payloads of RTP packets into 16-bit PCM frames and fills short gaps with
 * concealed audio. A received packet first passes the sequence check, then a gap is concealed, and
 * only then is its payload decoded, so frames leave in timestamp order. Concealment and decoding
 * share one output frame, one Speex state and nextTimestamp, which Deliver stamps on the frame and
 * then moves on. The ops table at the end is how callers reach the plug-in.
 */
#include <speex/speex.h>
#include <speex/speex_callbacks.h>
#include <speex/speex_stereo.h>

#include "RuxAudioPlugIn.h"
#include "RuxMediaPayload.h"
#include "RuxRtpHeader.h"
#include "RuxSpeexMode.h"
#include "RuxSpeexPlugIn.h"
#include "RuxString.h"

#define DECODER_LOG(level, ...) RUX_LOG(level, g_ruxSpeexDecoderPlugInLogCategory, __VA_ARGS__)

namespace
{
// Gaps above this many packets are not added to the loss count.
constexpr uint16_t kLargestCountedGap = 19;
// A longer hole is not concealed at all, rather than filled with its first three frames.
constexpr int32_t kMostConcealedFrames = 3;

// The decoder's whole state in one allocation. baseClass must stay first, because Of casts the
// base pointer straight to the record.
struct RuxSpeexDecoderPlugIn
{
    RuxDecoder baseClass;
    RuxAllocator* allocator;
    uint32_t clockRate;
    uint32_t numChannels;
    const SpeexMode* mode;
    SpeexBits bits;
    void* state;
    // Sample instants per Speex frame, the unit of RTP timestamps. frameSamples counts the samples
    // of both channels instead: wideband stereo has 320 instants and 640 samples.
    uint32_t frameSize;
    uint32_t frameSamples;
    RuxPcmFrame output;
    uint32_t nextTimestamp;
    RuxAudioSequence sequence;
    void* userData;
    RuxString name;
    SpeexStereoState stereo;
    SpeexCallback stereoCallback;
};
RUX_DECODER_CHECK_BASE_FIRST(RuxSpeexDecoderPlugIn);

RuxSpeexDecoderPlugIn* Of(RuxDecoder* decoder)
{
    return reinterpret_cast<RuxSpeexDecoderPlugIn*>(decoder);
}

const char* Name(const RuxSpeexDecoderPlugIn* record)
{
    return RuxStringCStr(&record->name);
}

void Free(RuxSpeexDecoderPlugIn* record)
{
    RuxAllocatorDeallocate(record->allocator, record, sizeof(RuxSpeexDecoderPlugIn));
}

// Steps 3 to 5 of construction; false leaves the Speex state for the caller to destroy.
bool ConstructSpeex(RuxSpeexDecoderPlugIn* record)
{
    // Done before anything here can fail, since DestroySpeex destroys the bits even when the
    // decoder state could not be made.
    speex_bits_init(&record->bits);
    record->state = speex_decoder_init(record->mode);
    if (!record->state)
        return false;
    spx_int32_t frameSize = 0;
    if (speex_decoder_ctl(record->state, SPEEX_GET_FRAME_SIZE, &frameSize) != 0 || frameSize <= 0)
        return false;
    record->frameSize = static_cast<uint32_t>(frameSize);
    record->frameSamples = record->frameSize * record->numChannels;
    if (record->numChannels == 2)
    {
        // Stereo travels as an in-band message inside the Speex bits. The handler stores what it
        // reads in record->stereo, and DecodeOneFrame uses that to rebuild two channels, so the
        // record must stay at its address while the state lives.
        record->stereo = SPEEX_STEREO_STATE_INIT;
        record->stereoCallback = {SPEEX_INBAND_STEREO, speex_std_stereo_request_handler,
                                  &record->stereo, nullptr, 0};
        if (speex_decoder_ctl(record->state, SPEEX_SET_HANDLER, &record->stereoCallback) != 0)
            return false;
    }
    RuxPcmFrameConstruct(&record->output, 16, record->clockRate, record->numChannels,
                         record->allocator);
    RuxDataBuffer block;
    // Two bytes per sample: 320 samples of wideband mono need 640 bytes, stereo twice that.
    if (!RuxDataBufferConstruct(&block, record->frameSamples * 2, record->allocator))
        return false;
    RuxDataBufferSetLength(&block, record->frameSamples * 2);
    RuxPcmFrameSetDataBuffer(&record->output, record->frameSamples, &block);
    RuxDataBufferDestruct(&block);
    return true;
}

// Copes with a construction that stopped halfway: state is null when speex_decoder_init failed.
void DestroySpeex(RuxSpeexDecoderPlugIn* record)
{
    RuxPcmFrameDestruct(&record->output);
    if (record->state)
        speex_decoder_destroy(record->state);
    speex_bits_destroy(&record->bits);
}

RuxDecoder* RuxSpeexDecoderPlugInNew(const RuxSource*, const RuxMedia* codec,
                                     RuxClientReceiver* receiver, void* userData,
                                     RuxAllocator* allocator)
{
    auto* record = static_cast<RuxSpeexDecoderPlugIn*>(
        RuxAllocatorAllocate(allocator, sizeof(RuxSpeexDecoderPlugIn)));
    if (!record)
        return nullptr;
    // Set before the first failure path, because Free takes the allocator from the record.
    record->allocator = allocator;
    // The receiver's own name is not among its services; the codec's names the stream instead.
    if (!RuxStringConstructCStr(&record->name, RuxMediaGetNameCStr(codec), allocator))
    {
        Free(record);
        return nullptr;
    }
    if (!RuxDecoderConstruct(&record->baseClass, RuxSpeexDecoderPlugInGetOps(), codec, receiver))
    {
        RuxStringDestruct(&record->name);
        Free(record);
        return nullptr;
    }
    record->userData = userData;
    RuxAudioSequenceClear(&record->sequence);
    record->nextTimestamp = 0;
    record->clockRate = RuxMediaGetClockRate(codec);
    record->numChannels = RuxMediaGetChannels(codec);
    record->mode = RuxSpeexModeForClockRate(record->clockRate).mode;
    record->state = nullptr;
    RuxPcmFrameConstructDefault(&record->output, allocator);
    bool built = false;
    // A clock rate without a Speex mode makes creation fail, and the codec name in the log tells
    // which stream it was.
    if (!record->mode)
        DECODER_LOG(RUX_LOG_INFO, "Unable to find sample Rate from %s", Name(record));
    else if (record->numChannels == 1 || record->numChannels == 2)
        built = ConstructSpeex(record);
    if (built)
        return &record->baseClass;
    if (record->mode)
        DestroySpeex(record);
    else
        RuxPcmFrameDestruct(&record->output);
    RuxDecoderDestruct(&record->baseClass);
    RuxStringDestruct(&record->name);
    Free(record);
    return nullptr;
}

void RuxSpeexDecoderPlugInDelete(RuxDecoder* decoder)
{
    RuxSpeexDecoderPlugIn* record = Of(decoder);
    DestroySpeex(record);
    RuxDecoderDestruct(&record->baseClass);
    RuxStringDestruct(&record->name);
    Free(record);
}

// The frame delivered last may still be held downstream: write into a block of our own.
int16_t* WritableOutput(RuxSpeexDecoderPlugIn* record)
{
    if (!RuxPcmFrameMakeExclusive(&record->output))
        return nullptr;
    return RuxPcmFrameGetSamples(&record->output);
}

// One Speex frame (bits null: concealment) into the output frame: 0, -1 (no more frames) or -2.
int32_t DecodeOneFrame(RuxSpeexDecoderPlugIn* record, SpeexBits* bits)
{
    int16_t* samples = WritableOutput(record);
    // Running out of memory shares the code -2 with a corrupt stream, so callers stop in both
    // cases.
    if (!samples)
        return -2;
    const int32_t result = speex_decode_int(record->state, bits, samples);
    // Speex decodes to mono; this spreads the first frameSize samples over both channels in place.
    // That is why the block holds frameSamples: 320 decoded samples become 640 interleaved ones.
    if (result == 0 && record->numChannels == 2)
        speex_decode_stereo_int(samples, static_cast<int>(record->frameSize), &record->stereo);
    return result;
}

void Deliver(RuxSpeexDecoderPlugIn* record)
{
    RuxAudioPlugInDeliver(&record->baseClass, &record->output, record->nextTimestamp,
                          record->userData, record->allocator);
    // The RTP clock counts sample instants, whatever the channel count.
    record->nextTimestamp += record->frameSize;
}

// Null bits make Speex extrapolate from the audio before. The state advances as it does for a real
// frame, so this must run before the packet after the gap is decoded.
bool Conceal(RuxSpeexDecoderPlugIn* record, uint32_t timestamp)
{
    record->nextTimestamp = timestamp;
    const int32_t result = DecodeOneFrame(record, nullptr);
    if (result == -2)
    {
        DECODER_LOG(RUX_LOG_INFO, "%s Corrupt Stream", Name(record));
        return false;
    }
    if (result == 0)
        Deliver(record);
    RuxDecoderAddConcealedFrames(&record->baseClass, 1);
    return true;
}

// Fills the hole between the expected timestamp and the one that arrived. Frames are placed
// backwards from the packet, so a remainder stays at the front: with 1600 expected, 2300 received
// and 320 per frame, 700 / 320 = 2 frames go to 1660 and 1980.
void RecoverMissingFrames(RuxSpeexDecoderPlugIn* record, uint32_t timestamp)
{
    // The unsigned difference survives timestamp wrap: from 4294967136 to 160 is 320, two
    // narrowband frames. A timestamp behind the expected one gives a huge difference instead, and
    // the limit below rejects it.
    const auto missing =
        static_cast<int32_t>((timestamp - record->nextTimestamp) / record->frameSize);
    if (missing > kMostConcealedFrames || missing < 0)
        return;
    for (int32_t k = missing; k >= 1; --k)
    {
        const uint32_t at = timestamp - static_cast<uint32_t>(k) * record->frameSize;
        DECODER_LOG(RUX_LOG_INFO, "%s Concealing %d samples with timestamp:%u", Name(record),
                    static_cast<int32_t>(record->frameSamples), at);
        if (!Conceal(record, at))
            return;
    }
}

// A payload may hold several Speex frames, so it is read until Speex reports the end. Three
// wideband frames in a packet stamped 3200 go out at 3200, 3520 and 3840. If a later frame is
// corrupt, the earlier ones have already been delivered.
bool Decode(RuxSpeexDecoderPlugIn* record, RuxDataBuffer* payload, uint32_t timestamp)
{
    // The packet's own timestamp wins over the running one, so a gap that was not concealed does
    // not shift the audio after it.
    record->nextTimestamp = timestamp;
    speex_bits_read_from(&record->bits,
                         reinterpret_cast<const char*>(RuxDataBufferGetData(payload)),
                         static_cast<int>(RuxDataBufferGetLength(payload)));
    for (;;)
    {
        const int32_t result = DecodeOneFrame(record, &record->bits);
        if (result == -1)
            return true;
        if (result != 0)
        {
            DECODER_LOG(RUX_LOG_INFO, "%s Corrupt Stream", Name(record));
            return false;
        }
        Deliver(record);
    }
}

bool RuxSpeexDecoderPlugInReceiveFrame(RuxDecoder* decoder, const RuxRtpHeader* header,
                                       RuxMediaPayload* payload)
{
    RuxSpeexDecoderPlugIn* record = Of(decoder);
    const uint32_t timestamp = RuxRtpHeaderGetTimestamp(header);
    uint16_t gap = 0;
    switch (RuxAudioSequenceCheck(&record->sequence, RuxRtpHeaderGetSequenceNumber(header), &gap))
    {
        case RUX_AUDIO_SEQUENCE_OLD:
            DECODER_LOG(RUX_LOG_WARNING, "%s Dropping an out of order packet", Name(record));
            return false;
        case RUX_AUDIO_SEQUENCE_FIRST:
            record->nextTimestamp = timestamp;
            break;
        case RUX_AUDIO_SEQUENCE_IN_ORDER:
            break;
    }
    RuxMediaDescription* packet = RuxMediaPayloadGetDescription(payload, RUX_MEDIA_PAYLOAD_KEY_PKT);
    if (!packet)
        return false;
    // Only missing sequence numbers lead to concealment. A timestamp that jumps while the numbers
    // run on is taken as it is.
    if (gap != 0)
    {
        if (gap <= kLargestCountedGap)
        {
            DECODER_LOG(RUX_LOG_DEBUG, "%s Missing %u packets", Name(record),
                        static_cast<uint32_t>(gap));
            RuxDecoderAddLostPackets(decoder, gap);
        }
        // Runs for large gaps too, because the timestamps and not the packet count decide how much
        // is missing: one lost packet with two Speex frames needs two concealed frames.
        RecoverMissingFrames(record, timestamp);
    }
    return Decode(record, RuxMediaDescriptionGetDataBuffer(packet), timestamp);
}

uint32_t RuxSpeexDecoderPlugInGetCodecVersion(RuxDecoder*)
{
    return 1;
}

// The version is fixed at 1, so a request to change it has no effect.
void RuxSpeexDecoderPlugInSetCodecVersion(RuxDecoder*, uint32_t) {}

// Filled by position, so the entries must keep the order of the fields in RuxDecoderPlugInOps.
const RuxDecoderPlugInOps kOps = {
    RuxSpeexDecoderPlugInNew,
    RuxSpeexDecoderPlugInDelete,
    RuxSpeexDecoderPlugInReceiveFrame,
    nullptr,
    RuxSpeexDecoderPlugInGetCodecVersion,
    RuxSpeexDecoderPlugInSetCodecVersion,
    nullptr,
};
}  // namespace

const RuxDecoderPlugInOps* RuxSpeexDecoderPlugInGetOps(void)
{
    return &kOps;
}
