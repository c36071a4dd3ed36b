#pragma once
// RTP header-extension elements in the one-byte-header form of RFC 5285 (profile 0xBEDE): the
// element block a sender builds, the parser that hands received elements to per-ID handlers, and
// the system's three elements (TFRC, session sequence, audio energy) with their receive handlers,
// which turn an element into a media-payload entry ("#TFR", "#SSQ", "#ENG").
//
// The block holds the elements back to back and is padded with zero bytes to a multiple of 4 only
// when it is handed to the RTP header (RuxRtpExtensionHeaderGetPaddedData). A block shares its
// bytes with its copies; adding an element gives it its own copy first. Nothing here locks: the
// owner serialises access. Parse messages are DEBUG lines in "RuxMediaPayload".

#include "RuxDataBuffer.h"
#include "RuxMediaPayload.h"
#include "RuxTypes.h"

#define RUX_RTP_EXTENSION_HEADER_PROFILE 0xBEDE
#define RUX_RTP_EXTENSION_HEADER_MAX_ID 14

struct RuxRtpExtensionHeader
{
    RuxDataBuffer buffer;
    RuxAllocator* allocator;
};

// ---- Block building ----
// An empty block with room for capacity bytes (0 gives 32). Null when the room cannot be had.
RuxRtpExtensionHeader* RuxRtpExtensionHeaderConstruct(RuxRtpExtensionHeader* block, size_t capacity,
                                                      RuxAllocator* allocator);
// Shares other's bytes.
RuxRtpExtensionHeader* RuxRtpExtensionHeaderConstructCopy(RuxRtpExtensionHeader* block,
                                                          const RuxRtpExtensionHeader* other);
// As the copy, but null when other has no storage.
RuxRtpExtensionHeader* RuxRtpExtensionHeaderConstructCopyExclusive(
    RuxRtpExtensionHeader* block, const RuxRtpExtensionHeader* other);
void RuxRtpExtensionHeaderDestruct(RuxRtpExtensionHeader* block);
inline bool RuxRtpExtensionHeaderIsEmpty(const RuxRtpExtensionHeader* block)
{
    return RuxDataBufferGetLength(&block->buffer) == 0;
}
// Appends one element: false for an id outside 1..14, a length outside 1..16, or when storage
// cannot be had (the block is unchanged then).
bool RuxRtpExtensionHeaderAddElement(RuxRtpExtensionHeader* block, uint8_t id, const void* data,
                                     size_t length);
// Pads the block with zero bytes to a multiple of 4 and answers its buffer, ready for
// RuxRtpHeaderSetExtension with profile 0xBEDE.
RuxDataBuffer* RuxRtpExtensionHeaderGetPaddedData(RuxRtpExtensionHeader* block);

// ---- Parsing and dispatch ----
struct RuxRtpExtensionHeaderParser;
// Called with a view of the element's data bytes; true when it consumed the element.
typedef bool (*RuxRtpExtensionHeaderHandler)(const RuxRtpExtensionHeaderParser* parser,
                                             RuxDataBuffer* element, RuxMediaPayload* payload,
                                             void* userData);

struct RuxRtpExtensionHeaderParser
{
    struct Entry
    {
        RuxRtpExtensionHeaderHandler handler;
        void* userData;
    } entries[RUX_RTP_EXTENSION_HEADER_MAX_ID];  // entry n serves ID n + 1
};

RuxRtpExtensionHeaderParser* RuxRtpExtensionHeaderParserConstruct(
    RuxRtpExtensionHeaderParser* parser);
RuxRtpExtensionHeaderParser* RuxRtpExtensionHeaderParserConstructCopy(
    RuxRtpExtensionHeaderParser* parser, const RuxRtpExtensionHeaderParser* other);
void RuxRtpExtensionHeaderParserDestruct(RuxRtpExtensionHeaderParser* parser);
// False for an id outside 1..14; a null handler empties the entry.
bool RuxRtpExtensionHeaderParserSetHandler(RuxRtpExtensionHeaderParser* parser, uint8_t id,
                                           RuxRtpExtensionHeaderHandler handler, void* userData);
// Dispatches the elements of a received block (the extension body after its profile word) until
// the end or the first malformed element. True when at least one handler consumed an element.
bool RuxRtpExtensionHeaderParserParseExtension(const RuxRtpExtensionHeaderParser* parser,
                                               const RuxDataBuffer* block,
                                               RuxMediaPayload* payload);

// ---- 24-bit fields ----
// The low 24 bits of value, big-endian; value above 0xFFFFFF is a broken precondition.
void RuxUint24ToOctets(uint32_t value, uint8_t* out);

// ---- TFRC element: round-trip time (24 bits, microseconds) and send timestamp ----
struct RuxTfrcExtensionHeader
{
    uint32_t rtt;  // at most 0xFFFFFF
    uint32_t timestamp;
};
// Null when rtt is above 0xFFFFFF.
RuxTfrcExtensionHeader* RuxTfrcExtensionHeaderConstruct(RuxTfrcExtensionHeader* record,
                                                        uint32_t rtt, uint32_t timestamp);
RuxTfrcExtensionHeader* RuxTfrcExtensionHeaderConstructCopy(RuxTfrcExtensionHeader* record,
                                                            const RuxTfrcExtensionHeader* other);
void RuxTfrcExtensionHeaderDestruct(RuxTfrcExtensionHeader* record);
inline uint32_t RuxTfrcExtensionHeaderGetRtt(const RuxTfrcExtensionHeader* record)
{
    return record->rtt;
}
inline uint32_t RuxTfrcExtensionHeaderGetTimestamp(const RuxTfrcExtensionHeader* record)
{
    return record->timestamp;
}
// False when rtt is above 0xFFFFFF.
bool RuxTfrcExtensionHeaderSetRtt(RuxTfrcExtensionHeader* record, uint32_t rtt);
inline void RuxTfrcExtensionHeaderSetTimestamp(RuxTfrcExtensionHeader* record, uint32_t timestamp)
{
    record->timestamp = timestamp;
}
inline size_t RuxTfrcExtensionHeaderGetLength(const RuxTfrcExtensionHeader*)
{
    return 7;
}
bool RuxTfrcExtensionHeaderAdd(const RuxTfrcExtensionHeader* record, RuxRtpExtensionHeader* block,
                               uint8_t id);
const char* RuxTfrcExtensionGetUri(void);
// "#TFR": two unsigned 32-bit values in host order, round-trip time then timestamp.
bool RuxTfrcExtensionHeaderReceive(const RuxRtpExtensionHeaderParser* parser,
                                   RuxDataBuffer* element, RuxMediaPayload* payload,
                                   void* userData);

// ---- Session-sequence element: a 24-bit counter over a session's packets ----
struct RuxSessionSequenceExtensionHeader
{
    uint32_t value;  // at most 0xFFFFFF
};
RuxSessionSequenceExtensionHeader* RuxSessionSequenceExtensionHeaderConstruct(
    RuxSessionSequenceExtensionHeader* record, uint32_t value);
RuxSessionSequenceExtensionHeader* RuxSessionSequenceExtensionHeaderConstructCopy(
    RuxSessionSequenceExtensionHeader* record, const RuxSessionSequenceExtensionHeader* other);
void RuxSessionSequenceExtensionHeaderDestruct(RuxSessionSequenceExtensionHeader* record);
inline uint32_t RuxSessionSequenceExtensionHeaderGetValue(
    const RuxSessionSequenceExtensionHeader* record)
{
    return record->value;
}
bool RuxSessionSequenceExtensionHeaderSetValue(RuxSessionSequenceExtensionHeader* record,
                                               uint32_t value);
inline size_t RuxSessionSequenceExtensionHeaderGetLength(const RuxSessionSequenceExtensionHeader*)
{
    return 3;
}
bool RuxSessionSequenceExtensionHeaderAdd(const RuxSessionSequenceExtensionHeader* record,
                                          RuxRtpExtensionHeader* block, uint8_t id);
const char* RuxSessionSequenceExtensionGetUri(void);
// "#SSQ": the number as unsigned 32-bit in host order.
bool RuxSessionSequenceExtensionHeaderReceive(const RuxRtpExtensionHeaderParser* parser,
                                              RuxDataBuffer* element, RuxMediaPayload* payload,
                                              void* userData);

// ---- Audio-energy element: speech flag and level in dB below full scale ----
struct RuxEnergyExtension
{
    uint8_t bytes[2];  // level magnitude in bits 6..0 of byte 0 (bit 7 kept), speech flag
};
// Level 127 dB below full scale, no speech.
RuxEnergyExtension* RuxEnergyExtensionConstruct(RuxEnergyExtension* record);
RuxEnergyExtension* RuxEnergyExtensionConstructCopy(RuxEnergyExtension* record,
                                                    const RuxEnergyExtension* other);
void RuxEnergyExtensionDestruct(RuxEnergyExtension* record);
// Null when level (dB, 0 or negative) is above 0.
RuxEnergyExtension* RuxEnergyExtensionSet(RuxEnergyExtension* record, int8_t level, uint8_t speech);
bool RuxEnergyExtensionSetLevel(RuxEnergyExtension* record, int8_t level);
int8_t RuxEnergyExtensionGetLevel(const RuxEnergyExtension* record);
inline uint8_t RuxEnergyExtensionGetValue(const RuxEnergyExtension* record)
{
    return record->bytes[1];
}
inline void RuxEnergyExtensionSetValue(RuxEnergyExtension* record, uint8_t speech)
{
    record->bytes[1] = speech;
}
inline size_t RuxEnergyExtensionGetLength(const RuxEnergyExtension*)
{
    return 1;
}
bool RuxEnergyExtensionAdd(const RuxEnergyExtension* record, RuxRtpExtensionHeader* block,
                           uint8_t id);
const char* RuxEnergyExtensionGetUri(void);
// "#ENG": the level magnitude, then the speech flag.
bool RuxEnergyExtensionReceive(const RuxRtpExtensionHeaderParser* parser, RuxDataBuffer* element,
                               RuxMediaPayload* payload, void* userData);
