#include "RuxAudioPlugIn.h"
#include "RuxMediaFrame.h"
#include "RuxRedPlugIn.h"
#include "RuxRedRtp.h"

#define ENCODER_LOG(level, ...) RUX_LOG(level, g_ruxRedEncoderPlugInLogCategory, __VA_ARGS__)

namespace
{
struct RuxRedEncoderPlugIn
{
    RuxEncoder baseClass;
    RuxAllocator* allocator;
    uint32_t framesHeld;
    RuxPcmFrame* history;   // depth + 1 slots, oldest first; framesHeld of them constructed
    RuxEncoder** encoders;  // one per binding, in binding order
    uint32_t encoderCount;  // made so far
    uint32_t clockRate;
    uint32_t targetBitRate;
    uint32_t depth;
    RuxRedRtp current;
    RuxRedRtp previous;
    void* userData;
};
RUX_ENCODER_CHECK_BASE_FIRST(RuxRedEncoderPlugIn);

RuxRedEncoderPlugIn* Of(RuxEncoder* encoder)
{
    return reinterpret_cast<RuxRedEncoderPlugIn*>(encoder);
}

// Appends one block to the packet being built; its offset counts back from the primary block.
uint32_t AddBlock(RuxRedEncoderPlugIn* record, uint8_t payloadType, const RuxDataBuffer* data,
                  uint32_t timestampIncrement)
{
    const auto held = static_cast<uint32_t>(RuxRedRtpPayloadGetBlockCount(&record->current));
    const uint32_t offset = (record->depth - held - 1) * timestampIncrement;
    if (!RuxRedRtpPayloadAddBlock(&record->current, payloadType, static_cast<uint16_t>(offset),
                                  data))
        return 0;
    return static_cast<uint32_t>(RuxDataBufferGetLength(data));
}

// Installed as every sub-encoder's send function: its payload becomes a block, not a packet.
uint32_t RuxRedEncoderCollectBlock(RuxEncoder* encoder, RuxDataBuffer* data,
                                   const RuxEncodedPacketInfo* info, void* context)
{
    auto* record = static_cast<RuxRedEncoderPlugIn*>(context);
    return AddBlock(record, static_cast<uint8_t>(RuxEncoderGetPayloadType(encoder)), data,
                    info->timestampIncrement);
}

bool AddEncoder(RuxRedEncoderPlugIn* record, uint32_t payloadType)
{
    RuxMedia codec;
    void* pluginData = nullptr;
    const RuxEncoderPlugInOps* ops =
        RuxEncoderGetEncoderPlugIn(&record->baseClass, payloadType, &codec, &pluginData);
    if (!ops)
    {
        ENCODER_LOG(RUX_LOG_ERROR, "No encoder plug-in registered for binding %d",
                    static_cast<int32_t>(payloadType));
        return false;
    }
    RuxEncoder* encoder = nullptr;
    const uint32_t rate = RuxMediaGetClockRate(&codec);
    if (rate != record->clockRate)
        ENCODER_LOG(RUX_LOG_ERROR, "RED Sample Rate of %u does not match %u %s encoder",
                    record->clockRate, rate, RuxMediaGetNameCStr(&codec));
    else
        encoder = RuxEncoderCreate(ops, RuxEncoderGetSource(&record->baseClass), &codec,
                                   record->baseClass.sender, record, record->allocator);
    if (rate == record->clockRate && !encoder)
        ENCODER_LOG(RUX_LOG_ERROR, "Encoder construct failure for binding %d",
                    static_cast<int32_t>(payloadType));
    RuxMediaDestruct(&codec);
    if (!encoder)
        return false;
    RuxEncoderSetSendOverride(encoder, RuxRedEncoderCollectBlock);
    record->encoders[record->encoderCount++] = encoder;
    return true;
}

void ClearHistory(RuxRedEncoderPlugIn* record)
{
    for (uint32_t i = 0; i < record->framesHeld; ++i) RuxPcmFrameDestruct(&record->history[i]);
    record->framesHeld = 0;
}

void Destroy(RuxRedEncoderPlugIn* record, int payloadsBuilt)
{
    RuxAllocator* allocator = record->allocator;
    if (record->history)
    {
        ClearHistory(record);
        RuxAllocatorDeallocate(allocator, record->history,
                               (record->depth + 1) * sizeof(RuxPcmFrame));
    }
    for (uint32_t i = 0; i < record->encoderCount; ++i) RuxEncoderRelease(record->encoders[i]);
    if (record->encoders)
        RuxAllocatorDeallocate(allocator, record->encoders, record->depth * sizeof(RuxEncoder*));
    if (payloadsBuilt > 1)
        RuxRedRtpPayloadDestruct(&record->previous);
    if (payloadsBuilt > 0)
        RuxRedRtpPayloadDestruct(&record->current);
    RuxEncoderDestruct(&record->baseClass);
    RuxAllocatorDeallocate(allocator, record, sizeof(RuxRedEncoderPlugIn));
}

RuxEncoder* RuxRedEncoderPlugInNew(const RuxSource*, const RuxMedia* codec, RuxClientSender* sender,
                                   void* userData, RuxAllocator* allocator)
{
    auto* record = static_cast<RuxRedEncoderPlugIn*>(
        RuxAllocatorAllocate(allocator, sizeof(RuxRedEncoderPlugIn)));
    if (!record)
        return nullptr;
    record->allocator = allocator;
    if (!RuxEncoderConstruct(&record->baseClass, RuxRedEncoderPlugInGetOps(), codec, sender))
    {
        RuxAllocatorDeallocate(allocator, record, sizeof(RuxRedEncoderPlugIn));
        return nullptr;
    }
    record->framesHeld = 0;
    record->history = nullptr;
    record->encoders = nullptr;
    record->encoderCount = 0;
    record->clockRate = RuxMediaGetClockRate(codec);
    record->targetBitRate = 0;
    record->userData = userData;
    const RuxUintVector* bindings = RuxMediaGetBindings(codec);
    record->depth = bindings ? static_cast<uint32_t>(RuxVectorSize(bindings)) : 0;
    if (!RuxRedRtpPayloadConstruct(&record->current, allocator))
    {
        Destroy(record, 0);
        return nullptr;
    }
    if (!RuxRedRtpPayloadConstruct(&record->previous, allocator))
    {
        Destroy(record, 1);
        return nullptr;
    }
    if (record->depth == 0)
    {
        Destroy(record, 2);
        return nullptr;
    }
    record->encoders = static_cast<RuxEncoder**>(
        RuxAllocatorAllocate(allocator, record->depth * sizeof(RuxEncoder*)));
    bool built = record->encoders != nullptr;
    for (uint32_t i = 0; built && i < record->depth; ++i)
        built = AddEncoder(record, *RuxVectorAtConst(bindings, i));
    if (built)
    {
        record->history = static_cast<RuxPcmFrame*>(
            RuxAllocatorAllocate(allocator, (record->depth + 1) * sizeof(RuxPcmFrame)));
        built = record->history != nullptr;
    }
    if (!built)
    {
        Destroy(record, 2);
        return nullptr;
    }
    return &record->baseClass;
}

void RuxRedEncoderPlugInDelete(RuxEncoder* encoder)
{
    Destroy(Of(encoder), 2);
}

void Abort(RuxRedEncoderPlugIn* record)
{
    RuxRedRtpPayloadClear(&record->current);
    RuxRedRtpPayloadClear(&record->previous);
}

bool EncodeBlock(RuxRedEncoderPlugIn* record, uint32_t index, RuxTime time)
{
    RuxEncoder* encoder = record->encoders[index];
    const RuxPcmFrame* frame = &record->history[index];
    const auto payloadType = static_cast<uint8_t>(RuxEncoderGetPayloadType(encoder));
    // The same frame went out last time as block index + 1, coded by the same codec: reuse it.
    if (RuxRedRtpPayloadGetBlockCount(&record->previous) > index + 1 &&
        RuxRedRtpPayloadGetBlockPayloadType(&record->previous, index + 1) == payloadType)
        return AddBlock(record, payloadType,
                        RuxRedRtpPayloadGetBlockData(&record->previous, index + 1),
                        RuxPcmFrameGetNumSamples(frame)) != 0;
    RuxMediaFrame media;
    if (!RuxMediaFrameConstruct(&media, frame, 0, time, record->allocator))
        return false;
    const bool encoded = RuxEncoderProcessFrame(encoder, RuxMediaFrameGetFrameBase(&media));
    RuxMediaFrameDestruct(&media);
    return encoded;
}

bool RuxRedEncoderPlugInProcessFrame(RuxRedEncoderPlugIn* record, const RuxPcmFrame* pcm,
                                     RuxTime time)
{
    const uint32_t channels = RuxPcmFrameGetNumChannels(pcm);
    const uint32_t instants = channels ? RuxPcmFrameGetNumSamples(pcm) / channels : 0;
    const uint32_t rate = RuxPcmFrameGetSampleRate(pcm);
    if (rate != record->clockRate)
    {
        ENCODER_LOG(RUX_LOG_ERROR, "Pcm Sample Rate of %u was sent to %u encoder", rate,
                    record->clockRate);
        return false;
    }
    if (!RuxPcmFrameConstructCopy(&record->history[record->framesHeld], pcm))
        return false;
    ++record->framesHeld;
    if (record->framesHeld < record->depth)
        return true;
    if (record->framesHeld > record->depth)
    {
        RuxPcmFrameDestruct(&record->history[0]);
        for (uint32_t i = 1; i < record->framesHeld; ++i)
            RuxPcmFrameSwap(&record->history[i - 1], &record->history[i]);
        --record->framesHeld;
    }
    for (uint32_t i = 0; i < record->depth; ++i)
    {
        if (!EncodeBlock(record, i, time))
        {
            Abort(record);
            return false;
        }
    }
    RuxDataBuffer* packet = RuxRedRtpEncodeToBuf(&record->current, record->depth);
    if (!packet)
    {
        Abort(record);
        return false;
    }
    RuxAudioPlugInSend(&record->baseClass, packet, instants, true, time, record->userData);
    if (!RuxRedRtpPayloadConstructCopy(&record->previous, &record->current))
        RuxRedRtpPayloadClear(&record->previous);
    RuxRedRtpPayloadClear(&record->current);
    return true;
}

bool ProcessFrame(RuxEncoder* encoder, const RuxFrameBase* frame)
{
    RuxTime time = 0;
    const RuxPcmFrame* pcm = RuxAudioPlugInGetPcmFrame(frame, &time);
    return pcm && RuxRedEncoderPlugInProcessFrame(Of(encoder), pcm, time);
}

uint32_t SumOver(RuxEncoder* encoder, uint32_t (*query)(RuxEncoder*))
{
    const RuxRedEncoderPlugIn* record = Of(encoder);
    uint32_t sum = 0;
    for (uint32_t i = 0; i < record->encoderCount; ++i) sum += query(record->encoders[i]);
    return sum;
}
uint32_t GetMinBitRate(RuxEncoder* encoder)
{
    return SumOver(encoder, RuxEncoderGetMinBitRate);
}
uint32_t GetMaxBitRate(RuxEncoder* encoder)
{
    return SumOver(encoder, RuxEncoderGetMaxBitRate);
}
void GetBitRateRange(RuxEncoder* encoder, uint32_t* minimum, uint32_t* maximum)
{
    const RuxRedEncoderPlugIn* record = Of(encoder);
    for (uint32_t i = 0; i < record->encoderCount; ++i)
    {
        uint32_t low = 0, high = 0;
        RuxEncoderGetBitRateRange(record->encoders[i], &low, &high);
        *minimum += low;
        *maximum += high;
    }
}
void SetBitRate(RuxEncoder* encoder, uint32_t bitRate)
{
    Of(encoder)->targetBitRate = bitRate;
}
}  // namespace

const RuxEncoderPlugInOps* RuxRedEncoderPlugInGetOps(void)
{
    // The bit rates are the sums over the sub-encoders.
    static const RuxEncoderPlugInOps ops =
        RuxAudioPlugInEncoderOps(RuxRedEncoderPlugInNew, RuxRedEncoderPlugInDelete, ProcessFrame,
                                 SetBitRate, GetMinBitRate, GetMaxBitRate, GetBitRateRange);
    return &ops;
}
