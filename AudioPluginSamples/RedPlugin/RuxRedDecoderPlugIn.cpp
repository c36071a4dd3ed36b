#include "RuxAudioPlugIn.h"
#include "RuxMediaPayload.h"
#include "RuxRedPlugIn.h"
#include "RuxRedRtp.h"
#include "RuxRtpHeader.h"
#include "RuxString.h"

#define DECODER_LOG(level, ...) RUX_LOG(level, g_ruxRedDecoderPlugInLogCategory, __VA_ARGS__)

namespace
{
struct RuxRedDecoderPlugIn
{
    RuxDecoder baseClass;
    RuxAllocator* allocator;
    uint32_t clockRate;
    uint16_t lastSequence;
    uint32_t lastTimestamp;
    bool started;
    uint32_t decoderCount;
    RuxRedRtp payload;
    void* userData;
    RuxString name;
    RuxDecoder** decoders;  // one per binding, decoderCount made
    size_t bindingCount;
    RuxSequenceResync resync;
};
RUX_DECODER_CHECK_BASE_FIRST(RuxRedDecoderPlugIn);

RuxRedDecoderPlugIn* Of(RuxDecoder* decoder)
{
    return reinterpret_cast<RuxRedDecoderPlugIn*>(decoder);
}

const char* Name(const RuxRedDecoderPlugIn* record)
{
    return RuxStringCStr(&record->name);
}

bool AddDecoder(RuxRedDecoderPlugIn* record, uint32_t payloadType)
{
    RuxMedia codec;
    void* pluginData = nullptr;
    const RuxDecoderPlugInOps* ops =
        RuxDecoderGetDecoderPlugIn(&record->baseClass, payloadType, &codec, &pluginData);
    if (!ops)
    {
        DECODER_LOG(RUX_LOG_ERROR, "No decoder plug-in registered for binding %d",
                    static_cast<int32_t>(payloadType));
        return false;
    }
    RuxDecoder* decoder = nullptr;
    const uint32_t rate = RuxMediaGetClockRate(&codec);
    if (rate != record->clockRate)
        DECODER_LOG(RUX_LOG_ERROR, "RED Sample Rate of %u does not match %u %s encoder",
                    record->clockRate, rate, RuxMediaGetNameCStr(&codec));
    else
        decoder = RuxDecoderCreate(ops, RuxDecoderGetSource(&record->baseClass), &codec,
                                   record->baseClass.receiver, record, record->allocator);
    if (rate == record->clockRate && !decoder)
        DECODER_LOG(RUX_LOG_ERROR, "Decoder construct failure for binding %d",
                    static_cast<int32_t>(payloadType));
    RuxMediaDestruct(&codec);
    if (!decoder)
        return false;
    record->decoders[record->decoderCount++] = decoder;
    return true;
}

void ReleaseDecoders(RuxRedDecoderPlugIn* record)
{
    for (uint32_t i = 0; i < record->decoderCount; ++i) RuxDecoderRelease(record->decoders[i]);
    record->decoderCount = 0;
    if (record->decoders)
        RuxAllocatorDeallocate(record->allocator, record->decoders,
                               record->bindingCount * sizeof(RuxDecoder*));
    record->decoders = nullptr;
}

void Destroy(RuxRedDecoderPlugIn* record, bool payloadBuilt)
{
    ReleaseDecoders(record);
    if (payloadBuilt)
        RuxRedRtpPayloadDestruct(&record->payload);
    RuxDecoderDestruct(&record->baseClass);
    RuxStringDestruct(&record->name);
    RuxAllocatorDeallocate(record->allocator, record, sizeof(RuxRedDecoderPlugIn));
}

RuxDecoder* RuxRedDecoderPlugInNew(const RuxSource*, const RuxMedia* codec,
                                   RuxClientReceiver* receiver, void* userData,
                                   RuxAllocator* allocator)
{
    auto* record = static_cast<RuxRedDecoderPlugIn*>(
        RuxAllocatorAllocate(allocator, sizeof(RuxRedDecoderPlugIn)));
    if (!record)
        return nullptr;
    record->allocator = allocator;
    if (!RuxStringConstructCStr(&record->name, RuxMediaGetNameCStr(codec), allocator))
    {
        RuxAllocatorDeallocate(allocator, record, sizeof(RuxRedDecoderPlugIn));
        return nullptr;
    }
    if (!RuxDecoderConstruct(&record->baseClass, RuxRedDecoderPlugInGetOps(), codec, receiver))
    {
        RuxStringDestruct(&record->name);
        RuxAllocatorDeallocate(allocator, record, sizeof(RuxRedDecoderPlugIn));
        return nullptr;
    }
    record->clockRate = RuxMediaGetClockRate(codec);
    record->lastSequence = 0;
    record->lastTimestamp = 0;
    record->started = false;
    record->decoderCount = 0;
    record->decoders = nullptr;
    record->bindingCount = 0;
    record->userData = userData;
    RuxSequenceResyncClear(&record->resync);
    if (!RuxRedRtpPayloadConstruct(&record->payload, allocator))
    {
        Destroy(record, false);
        return nullptr;
    }
    const RuxUintVector* bindings = RuxMediaGetBindings(codec);
    if (!bindings || RuxVectorSize(bindings) == 0)
    {
        DECODER_LOG(RUX_LOG_ERROR, "No bindings for %s", Name(record));
        Destroy(record, true);
        return nullptr;
    }
    record->bindingCount = RuxVectorSize(bindings);
    record->decoders = static_cast<RuxDecoder**>(
        RuxAllocatorAllocate(allocator, record->bindingCount * sizeof(RuxDecoder*)));
    if (!record->decoders)
    {
        Destroy(record, true);
        return nullptr;
    }
    for (size_t i = 0; i < record->bindingCount; ++i)
    {
        if (!AddDecoder(record, *RuxVectorAtConst(bindings, i)))
        {
            Destroy(record, true);
            return nullptr;
        }
    }
    return &record->baseClass;
}

void RuxRedDecoderPlugInDelete(RuxDecoder* decoder)
{
    Destroy(Of(decoder), true);
}

bool DecodeBlock(RuxRedDecoderPlugIn* record, const RuxRtpHeader* header, RuxDataBuffer* data,
                 uint8_t payloadType)
{
    RuxDecoder* target = nullptr;
    for (uint32_t i = 0; i < record->decoderCount && !target; ++i)
        if (RuxDecoderGetPayloadType(record->decoders[i]) == payloadType)
            target = record->decoders[i];
    RuxMediaPayload payload;
    if (!RuxMediaPayloadConstruct(&payload, record->allocator))
    {
        DECODER_LOG(RUX_LOG_INFO, "%s Unable to construct media payload for received packet",
                    Name(record));
        return false;
    }
    RuxMediaDescription description;
    if (!RuxMediaDescriptionConstructFromDataBuffer(&description, RUX_MEDIA_PAYLOAD_KEY_PKT, data))
    {
        DECODER_LOG(RUX_LOG_INFO, "%s Unable to construct media description for received packet",
                    Name(record));
        RuxMediaPayloadDestruct(&payload);
        return false;
    }
    bool decoded = false;
    if (!RuxMediaPayloadInsertDescription(&payload, RUX_MEDIA_PAYLOAD_KEY_PKT, &description))
        DECODER_LOG(RUX_LOG_INFO, "%s Unable to insert media description for received packet",
                    Name(record));
    else if (target)
    {
        RuxDecoderReceivePacket(target, header, &payload);
        decoded = true;
    }
    RuxMediaDescriptionDestruct(&description);
    RuxMediaPayloadDestruct(&payload);
    return decoded;
}

// restart: the sender jumped and this packet restarts the stream. Its redundant blocks are then
// the packets dropped while the jump was confirmed, and go to the sub-decoders too (uncounted), so
// that they see the same two consecutive packets and resynchronise with us.
void ProcessBlocks(RuxRedDecoderPlugIn* record, const RuxRtpHeader* header, uint16_t sequence,
                   uint32_t timestamp, bool restart)
{
    RuxRtpHeader blockHeader;
    if (!RuxRtpHeaderConstructCopy(&blockHeader, header))
        return;
    const size_t count = RuxRedRtpPayloadGetBlockCount(&record->payload);
    for (size_t i = 0; i < count; ++i)
    {
        const uint32_t blockTimestamp =
            timestamp - RuxRedRtpPayloadGetBlockTimestampOffset(&record->payload, i);
        // Serial-number order: a stream starting at 0 or crossing 2^32 still moves forward.
        if (!restart && static_cast<int32_t>(blockTimestamp - record->lastTimestamp) <= 0)
            continue;
        const auto blockSequence = static_cast<uint16_t>(sequence - count + 1 + i);
        if (!restart && blockTimestamp != timestamp)
        {
            DECODER_LOG(RUX_LOG_INFO, "%s Redundant Frame found with timestamp:%u", Name(record),
                        blockTimestamp);
            RuxDecoderAddLostPackets(&record->baseClass, 1);
        }
        const uint8_t payloadType = RuxRedRtpPayloadGetBlockPayloadType(&record->payload, i);
        RuxRtpHeaderSetPayloadType(&blockHeader, payloadType);
        RuxRtpHeaderSetTimestamp(&blockHeader, blockTimestamp);
        RuxRtpHeaderSetSequenceNumber(&blockHeader, blockSequence);
        if (!DecodeBlock(record, &blockHeader, RuxRedRtpPayloadGetBlockData(&record->payload, i),
                         payloadType))
            DECODER_LOG(RUX_LOG_INFO, "%s Failed to decode a frame with timestamp:%u sequence: %u",
                        Name(record), blockTimestamp, static_cast<uint32_t>(blockSequence));
    }
    RuxRtpHeaderDestruct(&blockHeader);
}

bool RuxRedDecoderPlugInReceiveFrame(RuxDecoder* decoder, const RuxRtpHeader* header,
                                     RuxMediaPayload* payload)
{
    RuxRedDecoderPlugIn* record = Of(decoder);
    const uint32_t timestamp = RuxRtpHeaderGetTimestamp(header);
    const uint16_t sequence = RuxRtpHeaderGetSequenceNumber(header);
    bool fresh = !record->started;
    bool restart = false;
    if (record->started && (static_cast<uint16_t>(sequence - record->lastSequence) & 0x8000))
    {
        if (!RuxSequenceResyncIsRestart(&record->resync, record->lastSequence, sequence))
        {
            DECODER_LOG(RUX_LOG_WARNING, "%s Dropping an out of order packet", Name(record));
            return false;
        }
        fresh = true;
        restart = true;
    }
    else
    {
        RuxSequenceResyncClear(&record->resync);
    }
    if (fresh)
    {
        record->started = true;
        record->lastTimestamp = timestamp - 1;
    }
    bool result = false;
    RuxMediaDescription* packet = RuxMediaPayloadGetDescription(payload, RUX_MEDIA_PAYLOAD_KEY_PKT);
    if (packet)
    {
        RuxRedRtpPayloadClear(&record->payload);
        if (RuxRedRtpDecodeFromBuf(&record->payload, RuxMediaDescriptionGetDataBuffer(packet)))
        {
            ProcessBlocks(record, header, sequence, timestamp, restart);
            result = true;
        }
    }
    record->lastSequence = sequence;
    record->lastTimestamp = timestamp;
    return result;
}

uint32_t GetCodecVersion(RuxDecoder*)
{
    return 1;
}

void SetCodecVersion(RuxDecoder*, uint32_t) {}

const RuxDecoderPlugInOps kOps = {
    RuxRedDecoderPlugInNew,
    RuxRedDecoderPlugInDelete,
    RuxRedDecoderPlugInReceiveFrame,
    nullptr,
    GetCodecVersion,
    SetCodecVersion,
    nullptr,
};
}  // namespace

const RuxDecoderPlugInOps* RuxRedDecoderPlugInGetOps(void)
{
    return &kOps;
}
