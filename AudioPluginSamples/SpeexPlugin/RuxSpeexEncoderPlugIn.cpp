/*
 * Encodes 16-bit PCM frames with Speex and sends each one as a single packet. A frame is checked
 * against the codec's rate and channels, copied to a scratch block padded to whole Speex frames,
 * encoded from there into the output block and sent, unless Speex reports that nothing in it needs
 * sending. Each encoded frame also updates the speech flag, the frame length and the bit rate, and
 * the bandwidth estimate is worked out from these three.
 */
#include <speex/speex.h>
#include <speex/speex_stereo.h>

#include <cstring>

#include "RuxAudioPlugIn.h"
#include "RuxSpeexMode.h"
#include "RuxSpeexPlugIn.h"

#define ENCODER_LOG(level, ...) RUX_LOG(level, g_ruxSpeexEncoderPlugInLogCategory, __VA_ARGS__)

namespace
{
// Room for all the Speex frames of one packet; speex_bits_write is told not to go past it.
constexpr size_t kOutputBytes = 1280;
// Reported until the first frame shows how many packets a second there will be.
constexpr uint32_t kFirstEstimate = 15000;
constexpr uint32_t kPacketOverheadBits = 488;
constexpr spx_int32_t kExpectedLossPercent = 20;

// Holds the encoder's state across frames. baseClass must stay first, because Of casts the base
// pointer straight to the record.
struct RuxSpeexEncoderPlugIn
{
    RuxEncoder baseClass;
    RuxAllocator* allocator;
    const SpeexMode* mode;
    SpeexBits bits;
    void* state;
    // Whether the last frame encoded had to be sent. It starts as true, so that Estimate does not
    // report zero before any audio has come in.
    bool speech;
    uint32_t frameSize;
    RuxDataBuffer output;
    uint32_t clockRate;
    uint32_t numChannels;
    uint32_t bitRate;
    uint32_t targetBitRate;
    uint32_t quality;
    // Length of the last accepted input frame per channel, before padding; 0 means none yet.
    uint32_t lastFrameInstants;
    void* userData;
    // The encoder's own copy of the frame: Speex mixes stereo down in place, and a last partial
    // Speex frame is padded here with silence.
    RuxDataBuffer scratch;
};
RUX_ENCODER_CHECK_BASE_FIRST(RuxSpeexEncoderPlugIn);

RuxSpeexEncoderPlugIn* Of(RuxEncoder* encoder)
{
    return reinterpret_cast<RuxSpeexEncoderPlugIn*>(encoder);
}

void Free(RuxSpeexEncoderPlugIn* record)
{
    RuxAllocatorDeallocate(record->allocator, record, sizeof(RuxSpeexEncoderPlugIn));
}

RuxEncoder* RuxSpeexEncoderPlugInNew(const RuxSource*, const RuxMedia* codec,
                                     RuxClientSender* sender, void* userData,
                                     RuxAllocator* allocator)
{
    auto* record = static_cast<RuxSpeexEncoderPlugIn*>(
        RuxAllocatorAllocate(allocator, sizeof(RuxSpeexEncoderPlugIn)));
    if (!record)
        return nullptr;
    record->allocator = allocator;
    if (!RuxEncoderConstruct(&record->baseClass, RuxSpeexEncoderPlugInGetOps(), codec, sender))
    {
        Free(record);
        return nullptr;
    }
    record->speech = true;
    record->bitRate = 0;
    record->targetBitRate = 0;
    record->lastFrameInstants = 0;
    record->userData = userData;
    record->numChannels = RuxMediaGetChannels(codec);
    record->clockRate = RuxMediaGetClockRate(codec);
    const RuxSpeexMode mode = RuxSpeexModeForClockRate(record->clockRate);
    record->mode = mode.mode;
    record->quality = static_cast<uint32_t>(mode.quality);
    // Starts empty; CopyToScratch grows it once the size of the incoming frames is known.
    RuxDataBufferConstruct(&record->scratch, 0, allocator);
    const bool channelsOk = record->numChannels == 1 || record->numChannels == 2;
    // The output block is built last in this condition, so when any part fails there is no output
    // block to destroy.
    if (!mode.mode || !channelsOk ||
        !RuxDataBufferConstruct(&record->output, kOutputBytes, allocator))
    {
        RuxDataBufferDestruct(&record->scratch);
        RuxEncoderDestruct(&record->baseClass);
        Free(record);
        return nullptr;
    }
    speex_bits_init(&record->bits);
    record->state = speex_encoder_init(record->mode);
    // A separate copy, because speex_encoder_ctl takes the address of a spx_int32_t.
    spx_int32_t quality = mode.quality;
    spx_int32_t frameSize = 0;
    if (record->state && speex_encoder_ctl(record->state, SPEEX_SET_QUALITY, &quality) == 0 &&
        speex_encoder_ctl(record->state, SPEEX_GET_FRAME_SIZE, &frameSize) == 0 && frameSize > 0)
    {
        record->frameSize = static_cast<uint32_t>(frameSize);
        spx_int32_t tuning = 0;
        speex_encoder_ctl(record->state, SPEEX_GET_PLC_TUNING, &tuning);
        // Tells Speex to expect a fifth of the packets to be lost, so that it codes in a way that
        // recovers better from loss.
        tuning = kExpectedLossPercent;
        speex_encoder_ctl(record->state, SPEEX_SET_PLC_TUNING, &tuning);
        return &record->baseClass;
    }
    // Reached when the Speex state is missing or refuses a setting. Everything built so far is
    // released here, and the record goes last because Free still reads its allocator.
    RuxDataBufferDestruct(&record->output);
    RuxDataBufferDestruct(&record->scratch);
    speex_bits_destroy(&record->bits);
    if (record->state)
        speex_encoder_destroy(record->state);
    RuxEncoderDestruct(&record->baseClass);
    Free(record);
    return nullptr;
}

void RuxSpeexEncoderPlugInDelete(RuxEncoder* encoder)
{
    RuxSpeexEncoderPlugIn* record = Of(encoder);
    // Needs no null check: New hands out an encoder only when its state exists.
    speex_encoder_destroy(record->state);
    speex_bits_destroy(&record->bits);
    RuxDataBufferDestruct(&record->output);
    RuxDataBufferDestruct(&record->scratch);
    RuxEncoderDestruct(&record->baseClass);
    Free(record);
}

// Accepts only what Encode can take without conversion. The length need not be a multiple of the
// Speex frame, since padding fills the rest, but it must reach one whole frame. A frame with zero
// channels arrives here with zero instants and fails that test.
bool FormatIsCodable(RuxSpeexEncoderPlugIn* record, const RuxPcmFrame* pcm, uint32_t instants)
{
    const uint32_t rate = RuxPcmFrameGetSampleRate(pcm);
    if (rate != record->clockRate)
    {
        ENCODER_LOG(RUX_LOG_ERROR, "Pcm Sample Rate of %u was sent to %u encoder", rate,
                    record->clockRate);
        return false;
    }
    if (instants < record->frameSize)
    {
        ENCODER_LOG(RUX_LOG_ERROR, "Pcm Frame size  %d is smaller then %d that is allowed by Speex",
                    static_cast<int32_t>(instants), static_cast<int32_t>(record->frameSize));
        return false;
    }
    const uint32_t channels = RuxPcmFrameGetNumChannels(pcm);
    if (channels != record->numChannels)
    {
        ENCODER_LOG(RUX_LOG_ERROR,
                    "Number of Audio Channels %d does not match %d that is configured by Speex",
                    static_cast<int32_t>(channels), static_cast<int32_t>(record->numChannels));
        return false;
    }
    return RuxPcmFrameGetBitsPerSample(pcm) == 16;
}

// Copies the frame's samples into the scratch block, padded with silence to whole Speex frames;
// the number of Speex frames, 0 when the block cannot be had.
uint32_t CopyToScratch(RuxSpeexEncoderPlugIn* record, const RuxPcmFrame* pcm, uint32_t instants)
{
    // Rounds up to whole Speex frames. With 500 instants of wideband stereo, (500 + 319) / 320 = 2
    // frames, the block needs 2 * 320 * 2 * 2 = 2560 bytes, the samples fill 2000 and the last 560
    // are silence.
    const uint32_t frames = (instants + record->frameSize - 1) / record->frameSize;
    const size_t bytes = size_t{frames} * record->frameSize * record->numChannels * 2;
    if (RuxDataBufferGetCapacity(&record->scratch) < bytes)
    {
        // The new block is built before the old one is given up, so a failed allocation leaves
        // scratch as it was. After the swap, larger holds the old block.
        RuxDataBuffer larger;
        if (!RuxDataBufferConstruct(&larger, bytes, record->allocator))
            return 0;
        RuxDataBufferSwap(&record->scratch, &larger);
        RuxDataBufferDestruct(&larger);
    }
    RuxDataBufferSetLength(&record->scratch, bytes);
    uint8_t* data = RuxDataBufferGetData(&record->scratch);
    const size_t given = size_t{instants} * record->numChannels * 2;
    std::memcpy(data, RuxPcmFrameGetSamplesConst(pcm), given);
    std::memset(data + given, 0, bytes - given);
    return frames;
}

// Puts all Speex frames of the input into one run of bits, which becomes one payload.
bool Encode(RuxSpeexEncoderPlugIn* record, const RuxPcmFrame* pcm, uint32_t instants)
{
    const uint32_t frames = CopyToScratch(record, pcm, instants);
    // The block sent last may still be in use by its receiver, so the output must be exclusive
    // before new bytes are written to it.
    if (frames == 0 || !RuxDataBufferMakeExclusive(&record->output))
        return false;
    auto* samples = reinterpret_cast<int16_t*>(RuxDataBufferGetData(&record->scratch));
    speex_bits_reset(&record->bits);
    // Cleared once for the whole packet and set by any Speex frame that must be sent, so one such
    // frame is enough to keep the packet.
    record->speech = false;
    for (uint32_t i = 0; i < frames; ++i)
    {
        // Must come before speex_encode_int: it writes the stereo message into the bits and leaves
        // the mono mix in the first frameSize samples, which the next call then encodes.
        if (record->numChannels == 2)
            speex_encode_stereo_int(samples, static_cast<int>(record->frameSize), &record->bits);
        if (speex_encode_int(record->state, samples, &record->bits) != 0)
            record->speech = true;
        // Steps over both channels, although the mix filled only the first half of a stereo frame.
        samples += record->frameSize * record->numChannels;
    }
    const int written = speex_bits_write(
        &record->bits, reinterpret_cast<char*>(RuxDataBufferGetData(&record->output)),
        static_cast<int>(kOutputBytes));
    RuxDataBufferSetLength(&record->output, static_cast<size_t>(written));
    spx_int32_t bitRate = 0;
    speex_encoder_ctl(record->state, SPEEX_GET_BITRATE, &bitRate);
    record->bitRate = static_cast<uint32_t>(bitRate);
    return true;
}

bool RuxSpeexEncoderPlugInProcessFrame(RuxEncoder* encoder, const RuxFrameBase* frame)
{
    RuxSpeexEncoderPlugIn* record = Of(encoder);
    RuxTime time = 0;
    const RuxPcmFrame* pcm = RuxAudioPlugInGetPcmFrame(frame, &time);
    if (!pcm)
        return false;
    const uint32_t channels = RuxPcmFrameGetNumChannels(pcm);
    // Per-channel length, with a guard against dividing by zero channels.
    const uint32_t instants = channels ? RuxPcmFrameGetNumSamples(pcm) / channels : 0;
    if (!FormatIsCodable(record, pcm, instants))
        return false;
    record->lastFrameInstants = instants;
    if (!Encode(record, pcm, instants))
        return false;
    // The frame has gone through the encoder, so the Speex state stays continuous, but nothing is
    // sent and the caller gets false.
    if (!record->speech)
    {
        ENCODER_LOG(RUX_LOG_DEBUG, "No speech detected and DTX is enabled, dropping frame.");
        return false;
    }
    // Passes the true input length and not the padded one: 500 instants stay 500 even though 640
    // were encoded.
    RuxAudioPlugInSend(encoder, &record->output, instants, true, time, record->userData);
    return true;
}

// Packets per second times the overhead of each, plus the Speex bit rate. Frames of 320 instants
// at 16000 Hz make 50 packets, so 50 * 488 = 24400 is added to the rate. While frames are being
// dropped as silence the answer is 0.
uint32_t Estimate(RuxEncoder* encoder)
{
    const RuxSpeexEncoderPlugIn* record = Of(encoder);
    if (!record->speech)
        return 0;
    if (record->lastFrameInstants == 0)
        return kFirstEstimate;
    return record->clockRate / record->lastFrameInstants * kPacketOverheadBits + record->bitRate;
}

void SetBitRate(RuxEncoder* encoder, uint32_t bitRate)
{
    Of(encoder)->targetBitRate = bitRate;
}
void GetBitRateRange(RuxEncoder* encoder, uint32_t* minimum, uint32_t* maximum)
{
    *minimum = Estimate(encoder);
    *maximum = *minimum;
}
}  // namespace

// The table is built on the first call and lives until the program ends, so the pointer stays
// valid.
const RuxEncoderPlugInOps* RuxSpeexEncoderPlugInGetOps(void)
{
    // The bit-rate range is the estimate both ways.
    static const RuxEncoderPlugInOps ops = RuxAudioPlugInEncoderOps(
        RuxSpeexEncoderPlugInNew, RuxSpeexEncoderPlugInDelete, RuxSpeexEncoderPlugInProcessFrame,
        SetBitRate, Estimate, Estimate, GetBitRateRange);
    return &ops;
}
