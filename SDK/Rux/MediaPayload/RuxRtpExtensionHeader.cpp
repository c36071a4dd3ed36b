#include "RuxRtpExtensionHeader.h"

#include <cstring>

#include "RuxAssert.h"

namespace
{
// The URIs share one base of our own choosing.
#define RUX_EXTENSION_URI_BASE "http://www.nabro.net"

size_t RoundUp4(size_t n)
{
    return (n + 3) & ~static_cast<size_t>(3);
}

uint32_t ReadUint24(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
}

// Builds a description of `count` bytes under key and inserts it; false when either fails (a
// second element of the same kind in one packet meets the present key).
bool InsertEntry(RuxMediaPayload* payload, uint32_t key, const void* bytes, size_t count)
{
    RuxMediaDescription d;
    if (!RuxMediaDescriptionConstructFromBytes(&d, key, bytes, count,
                                               RuxMediaPayloadGetAllocator(payload)))
        return false;
    const bool inserted = RuxMediaPayloadInsertDescription(payload, key, &d);
    RuxMediaDescriptionDestruct(&d);
    return inserted;
}
}  // namespace

// ---- Block building ----

RuxRtpExtensionHeader* RuxRtpExtensionHeaderConstruct(RuxRtpExtensionHeader* block, size_t capacity,
                                                      RuxAllocator* allocator)
{
    block->allocator = allocator;
    return RuxDataBufferConstruct(&block->buffer, capacity ? capacity : 32, allocator) ? block
                                                                                       : nullptr;
}

RuxRtpExtensionHeader* RuxRtpExtensionHeaderConstructCopy(RuxRtpExtensionHeader* block,
                                                          const RuxRtpExtensionHeader* other)
{
    block->allocator = other->allocator;
    return RuxDataBufferConstructCopy(&block->buffer, &other->buffer) ? block : nullptr;
}

RuxRtpExtensionHeader* RuxRtpExtensionHeaderConstructCopyExclusive(
    RuxRtpExtensionHeader* block, const RuxRtpExtensionHeader* other)
{
    if (!other->buffer.block)
        return nullptr;
    return RuxRtpExtensionHeaderConstructCopy(block, other);
}

void RuxRtpExtensionHeaderDestruct(RuxRtpExtensionHeader* block)
{
    RuxDataBufferDestruct(&block->buffer);
}

bool RuxRtpExtensionHeaderAddElement(RuxRtpExtensionHeader* block, uint8_t id, const void* data,
                                     size_t length)
{
    if (id == 0 || id >= 15 || length == 0 || length > 16)
        return false;
    RuxDataBuffer* b = &block->buffer;
    const size_t used = RuxDataBufferGetLength(b);
    const size_t needed = RoundUp4(used + 1 + length);
    if (!RuxDataBufferIsExclusive(b) || RuxDataBufferGetCapacity(b) < needed)
    {
        if (!RuxDataBufferReserveKeep(b, needed, block->allocator))
            return false;
    }
    RuxDataBufferSetBitPosition(b, 8 * used);
    RuxDataBufferWriteBits8(b, static_cast<uint8_t>(id << 4 | (length - 1)), 8);
    RuxDataBufferWriteBytes(b, data, length);
    return true;
}

RuxDataBuffer* RuxRtpExtensionHeaderGetPaddedData(RuxRtpExtensionHeader* block)
{
    RuxDataBuffer* b = &block->buffer;
    RuxDataBufferSetBitPosition(b, 8 * RuxDataBufferGetLength(b));
    // Every add reserved room up to the next multiple of 4, so the padding always fits.
    RuxDataBufferWriteAlignBits(b, false, 32);
    return b;
}

// ---- Parsing and dispatch ----

RuxRtpExtensionHeaderParser* RuxRtpExtensionHeaderParserConstruct(
    RuxRtpExtensionHeaderParser* parser)
{
    for (auto& e : parser->entries) e = {nullptr, nullptr};
    return parser;
}

RuxRtpExtensionHeaderParser* RuxRtpExtensionHeaderParserConstructCopy(
    RuxRtpExtensionHeaderParser* parser, const RuxRtpExtensionHeaderParser* other)
{
    *parser = *other;
    return parser;
}

void RuxRtpExtensionHeaderParserDestruct(RuxRtpExtensionHeaderParser*) {}

bool RuxRtpExtensionHeaderParserSetHandler(RuxRtpExtensionHeaderParser* parser, uint8_t id,
                                           RuxRtpExtensionHeaderHandler handler, void* userData)
{
    if (id == 0 || id > RUX_RTP_EXTENSION_HEADER_MAX_ID)
        return false;
    parser->entries[id - 1] = {handler, handler ? userData : nullptr};
    return true;
}

//  0                   1
//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |  ID   |  L    |  data (L+1 bytes) ...
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// ID 0 with L 0 is one byte of padding; ID 15 ends the block.
bool RuxRtpExtensionHeaderParserParseExtension(const RuxRtpExtensionHeaderParser* parser,
                                               const RuxDataBuffer* block, RuxMediaPayload* payload)
{
    const RuxLogCategory category = RuxMediaPayloadGetLogCategory();
    RuxDataBuffer reader;
    RuxDataBufferConstructCopy(&reader, block);
    bool consumed = false;
    while (RuxDataBufferGetRemainingReadableBitCount(&reader) >= 8)
    {
        const uint8_t head = RuxDataBufferReadBits8(&reader, 8);
        const uint8_t id = head >> 4;
        const size_t length = (head & 0x0F) + 1u;
        if (id == 0)
        {
            if (head == 0)
                continue;
            RUX_LOG(RUX_LOG_DEBUG, category, "Non-padding extension header byte %x has ID field 0",
                    head);
            break;
        }
        if (id == 15)
        {
            RUX_LOG_TEXT(RUX_LOG_DEBUG, category, "Extension ID 15 encountered; terminating parse");
            break;
        }
        const size_t remaining = RuxDataBufferGetRemainingReadableBitCount(&reader) / 8;
        if (remaining < length)
        {
            RUX_LOG(RUX_LOG_DEBUG, category,
                    "Extension header length is wrong: field length is %lu, only %lu bytes remain "
                    "in compound header",
                    static_cast<unsigned long>(length - 1), static_cast<unsigned long>(remaining));
            break;
        }
        RuxDataBuffer element;
        RuxDataBufferConstructFromRead(&element, &reader, length);
        const auto& entry = parser->entries[id - 1];
        if (entry.handler)
        {
            if (entry.handler(parser, &element, payload, entry.userData))
                consumed = true;
        }
        else
        {
            RUX_LOG(RUX_LOG_DEBUG, category, "Extension header had unknown ID %u", id);
        }
        RuxDataBufferDestruct(&element);
    }
    RuxDataBufferDestruct(&reader);
    return consumed;
}

void RuxUint24ToOctets(uint32_t u24, uint8_t* out)
{
    RUX_ASSERT(u24 <= 0xffffff);
    out[0] = static_cast<uint8_t>(u24 >> 16);
    out[1] = static_cast<uint8_t>(u24 >> 8);
    out[2] = static_cast<uint8_t>(u24);
}

// ---- TFRC ----

RuxTfrcExtensionHeader* RuxTfrcExtensionHeaderConstruct(RuxTfrcExtensionHeader* record,
                                                        uint32_t rtt, uint32_t timestamp)
{
    if (rtt > 0xFFFFFF)
        return nullptr;
    record->rtt = rtt;
    record->timestamp = timestamp;
    return record;
}

RuxTfrcExtensionHeader* RuxTfrcExtensionHeaderConstructCopy(RuxTfrcExtensionHeader* record,
                                                            const RuxTfrcExtensionHeader* other)
{
    *record = *other;
    return record;
}

void RuxTfrcExtensionHeaderDestruct(RuxTfrcExtensionHeader*) {}

bool RuxTfrcExtensionHeaderSetRtt(RuxTfrcExtensionHeader* record, uint32_t rtt)
{
    if (rtt > 0xFFFFFF)
        return false;
    record->rtt = rtt;
    return true;
}

bool RuxTfrcExtensionHeaderAdd(const RuxTfrcExtensionHeader* record, RuxRtpExtensionHeader* block,
                               uint8_t id)
{
    uint8_t data[7];
    RuxUint24ToOctets(record->rtt, data);
    data[3] = static_cast<uint8_t>(record->timestamp >> 24);
    data[4] = static_cast<uint8_t>(record->timestamp >> 16);
    data[5] = static_cast<uint8_t>(record->timestamp >> 8);
    data[6] = static_cast<uint8_t>(record->timestamp);
    return RuxRtpExtensionHeaderAddElement(block, id, data, sizeof data);
}

const char* RuxTfrcExtensionGetUri(void)
{
    return RUX_EXTENSION_URI_BASE "/022009/extheaders.htm#tfrc";
}

bool RuxTfrcExtensionHeaderReceive(const RuxRtpExtensionHeaderParser*, RuxDataBuffer* element,
                                   RuxMediaPayload* payload, void*)
{
    if (RuxDataBufferGetLength(element) != 7)
        return false;
    const uint8_t* p = RuxDataBufferGetDataConst(element);
    const uint32_t values[2] = {ReadUint24(p), static_cast<uint32_t>(p[3]) << 24 |
                                                   static_cast<uint32_t>(p[4]) << 16 |
                                                   static_cast<uint32_t>(p[5]) << 8 | p[6]};
    return InsertEntry(payload, RUX_MEDIA_PAYLOAD_KEY_TFR, values, sizeof values);
}

// ---- Session sequence ----

RuxSessionSequenceExtensionHeader* RuxSessionSequenceExtensionHeaderConstruct(
    RuxSessionSequenceExtensionHeader* record, uint32_t value)
{
    if (value > 0xFFFFFF)
        return nullptr;
    record->value = value;
    return record;
}

RuxSessionSequenceExtensionHeader* RuxSessionSequenceExtensionHeaderConstructCopy(
    RuxSessionSequenceExtensionHeader* record, const RuxSessionSequenceExtensionHeader* other)
{
    *record = *other;
    return record;
}

void RuxSessionSequenceExtensionHeaderDestruct(RuxSessionSequenceExtensionHeader*) {}

bool RuxSessionSequenceExtensionHeaderSetValue(RuxSessionSequenceExtensionHeader* record,
                                               uint32_t value)
{
    if (value > 0xFFFFFF)
        return false;
    record->value = value;
    return true;
}

bool RuxSessionSequenceExtensionHeaderAdd(const RuxSessionSequenceExtensionHeader* record,
                                          RuxRtpExtensionHeader* block, uint8_t id)
{
    uint8_t data[3];
    RuxUint24ToOctets(record->value, data);
    return RuxRtpExtensionHeaderAddElement(block, id, data, sizeof data);
}

const char* RuxSessionSequenceExtensionGetUri(void)
{
    return RUX_EXTENSION_URI_BASE "/022009/extheaders.htm#session-seq";
}

bool RuxSessionSequenceExtensionHeaderReceive(const RuxRtpExtensionHeaderParser*,
                                              RuxDataBuffer* element, RuxMediaPayload* payload,
                                              void*)
{
    if (RuxDataBufferGetLength(element) != 3)
        return false;
    const uint32_t value = ReadUint24(RuxDataBufferGetDataConst(element));
    return InsertEntry(payload, RUX_MEDIA_PAYLOAD_KEY_SSQ, &value, sizeof value);
}

// ---- Audio energy ----

RuxEnergyExtension* RuxEnergyExtensionConstruct(RuxEnergyExtension* record)
{
    record->bytes[0] = 127;
    record->bytes[1] = 0;
    return record;
}

RuxEnergyExtension* RuxEnergyExtensionConstructCopy(RuxEnergyExtension* record,
                                                    const RuxEnergyExtension* other)
{
    *record = *other;
    return record;
}

void RuxEnergyExtensionDestruct(RuxEnergyExtension*) {}

bool RuxEnergyExtensionSetLevel(RuxEnergyExtension* record, int8_t level)
{
    if (level > 0)
        return false;
    // -(-128) does not fit seven bits; the magnitude keeps its low seven bits as the field does.
    const uint8_t magnitude = static_cast<uint8_t>(-static_cast<int>(level)) & 0x7F;
    record->bytes[0] = static_cast<uint8_t>((record->bytes[0] & 0x80) | magnitude);
    return true;
}

RuxEnergyExtension* RuxEnergyExtensionSet(RuxEnergyExtension* record, int8_t level, uint8_t speech)
{
    if (!RuxEnergyExtensionSetLevel(record, level))
        return nullptr;
    record->bytes[1] = speech;
    return record;
}

int8_t RuxEnergyExtensionGetLevel(const RuxEnergyExtension* record)
{
    return static_cast<int8_t>(-(record->bytes[0] & 0x7F));
}

bool RuxEnergyExtensionAdd(const RuxEnergyExtension* record, RuxRtpExtensionHeader* block,
                           uint8_t id)
{
    const uint8_t data =
        static_cast<uint8_t>((record->bytes[0] & 0x7F) | ((record->bytes[1] & 1) << 7));
    return RuxRtpExtensionHeaderAddElement(block, id, &data, 1);
}

const char* RuxEnergyExtensionGetUri(void)
{
    return RUX_EXTENSION_URI_BASE "/022009/extheaders.htm#energy";
}

bool RuxEnergyExtensionReceive(const RuxRtpExtensionHeaderParser*, RuxDataBuffer* element,
                               RuxMediaPayload* payload, void*)
{
    if (RuxDataBufferGetLength(element) != 1)
        return false;
    const uint8_t byte = RuxDataBufferGetDataConst(element)[0];
    const uint8_t entry[2] = {static_cast<uint8_t>(byte & 0x7F), static_cast<uint8_t>(byte >> 7)};
    return InsertEntry(payload, RUX_MEDIA_PAYLOAD_KEY_ENG, entry, sizeof entry);
}
