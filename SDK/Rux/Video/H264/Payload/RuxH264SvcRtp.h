#pragma once
// The SVC parts of the H.264 RTP payload format (RFC 6190): the 4-byte NAL unit header with SVC
// extension, the PACSI NAL unit (payload content scalability information, type 30) as records,
// and the layer triple (temporal_id, dependency_id, quality_id) of a received packet.
//
// Records live in storage their owner provides. RuxH264SvcNalHeader owns nothing; RuxH264Pacsi
// owns its vector of contained NAL units, whose elements are views sharing the packet's storage.
// Readers take outside input: every read is preceded by a check of the bits left, and a failed
// read leaves the record as it was. Reentrant, no lock: one owner serialises the calls on a record.
// Messages go to the "RuxH264Payload" category.

#include "RuxH264Rtp.h"

//  0                   1                   2                   3
//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |F|NRI|  Type   |R|I|   PRID    |N| DID |  QID  | TID |U|D|O| RR|
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// R (svc_extension_flag) is always 1 and RR (reserved_three_2bits) always 3; neither is stored.
struct RuxH264SvcNalHeader
{
    uint8_t forbiddenBit;
    uint8_t nri;
    uint8_t nalUnitType;
    uint8_t idrFlag;
    uint8_t priorityId;
    uint8_t noInterLayerPredFlag;
    uint8_t dependencyId;
    uint8_t qualityId;
    uint8_t temporalId;
    uint8_t useRefBasePicFlag;
    uint8_t discardableFlag;
    uint8_t outputFlag;
};

// Every field 0.
RuxH264SvcNalHeader* RuxH264SvcNalHeaderConstruct(RuxH264SvcNalHeader* header);
RuxH264SvcNalHeader* RuxH264SvcNalHeaderConstructCopy(RuxH264SvcNalHeader* header,
                                                      const RuxH264SvcNalHeader* source);
RuxH264SvcNalHeader* RuxH264SvcNalHeaderAssign(RuxH264SvcNalHeader* header,
                                               const RuxH264SvcNalHeader* source);
void RuxH264SvcNalHeaderDestruct(RuxH264SvcNalHeader* header);
// Reads the 4 bytes at the buffer's bit position and advances it; null (header unchanged) when
// fewer than 32 bits remain or R is not 1 or RR not 3 (the bits read so far stay consumed). Peek
// reads a private copy and never moves the caller's position.
RuxH264SvcNalHeader* RuxH264SvcNalHeaderRead(RuxH264SvcNalHeader* header, RuxDataBuffer* buffer);
RuxH264SvcNalHeader* RuxH264SvcNalHeaderPeek(RuxH264SvcNalHeader* header,
                                             const RuxDataBuffer* buffer);
// Writes the 4 bytes at the buffer's bit position, growing the buffer (content kept) as needed.
// False when it cannot grow.
bool RuxH264SvcNalHeaderWrite(const RuxH264SvcNalHeader* header, RuxDataBuffer* buffer,
                              RuxAllocator* allocator);

// Field accessors. Setters answer whether the value was stored; those with a range (NRI 0..3,
// priority_id 0..63, dependency_id 0..7, quality_id 0..15, temporal_id 0..7) refuse larger values.
// A flag is written as 1 when its byte is not 0.
uint8_t RuxH264SvcNalHeaderGetForbiddenBit(const RuxH264SvcNalHeader* header);
bool RuxH264SvcNalHeaderSetForbiddenBit(RuxH264SvcNalHeader* header, uint8_t value);
uint8_t RuxH264SvcNalHeaderGetNri(const RuxH264SvcNalHeader* header);
bool RuxH264SvcNalHeaderSetNri(RuxH264SvcNalHeader* header, uint8_t value);
uint8_t RuxH264SvcNalHeaderGetNalUnitType(const RuxH264SvcNalHeader* header);
uint8_t RuxH264SvcNalHeaderGetIdrFlag(const RuxH264SvcNalHeader* header);
bool RuxH264SvcNalHeaderSetIdrFlag(RuxH264SvcNalHeader* header, uint8_t value);
uint8_t RuxH264SvcNalHeaderGetPriorityId(const RuxH264SvcNalHeader* header);
bool RuxH264SvcNalHeaderSetPriorityId(RuxH264SvcNalHeader* header, uint8_t value);
uint8_t RuxH264SvcNalHeaderGetNoInterLayerPredFlag(const RuxH264SvcNalHeader* header);
bool RuxH264SvcNalHeaderSetNoInterLayerPredFlag(RuxH264SvcNalHeader* header, uint8_t value);
uint8_t RuxH264SvcNalHeaderGetDependencyId(const RuxH264SvcNalHeader* header);
bool RuxH264SvcNalHeaderSetDependencyId(RuxH264SvcNalHeader* header, uint8_t value);
uint8_t RuxH264SvcNalHeaderGetQualityId(const RuxH264SvcNalHeader* header);
bool RuxH264SvcNalHeaderSetQualityId(RuxH264SvcNalHeader* header, uint8_t value);
uint8_t RuxH264SvcNalHeaderGetTemporalId(const RuxH264SvcNalHeader* header);
bool RuxH264SvcNalHeaderSetTemporalId(RuxH264SvcNalHeader* header, uint8_t value);
uint8_t RuxH264SvcNalHeaderGetUseRefBasePicFlag(const RuxH264SvcNalHeader* header);
bool RuxH264SvcNalHeaderSetUseRefBasePicFlag(RuxH264SvcNalHeader* header, uint8_t value);
uint8_t RuxH264SvcNalHeaderGetDiscardableFlag(const RuxH264SvcNalHeader* header);
bool RuxH264SvcNalHeaderSetDiscardableFlag(RuxH264SvcNalHeader* header, uint8_t value);
uint8_t RuxH264SvcNalHeaderGetOutputFlag(const RuxH264SvcNalHeader* header);
bool RuxH264SvcNalHeaderSetOutputFlag(RuxH264SvcNalHeader* header, uint8_t value);

//  0                   1                   2                   3
//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |F|NRI|  Type   |R|I|   PRID    |N| DID |  QID  | TID |U|D|O| RR|
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |X|Y|T|A|P|C|S|E| TL0PICIDX (o.)|        IDRPICID  (o.)         |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |          DONC (o.)            |        NAL unit size 1        |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |                 NAL unit 1, then further sizes and units      |
// TL0PICIDX and IDRPICID are present when Y is 1, DONC when T is 1 (skipped on reading, never
// written: T is not stored and always written 0).
struct RuxH264Pacsi
{
    RuxH264SvcNalHeader header;  // first, so the PACSI is also its header
    uint8_t x;
    uint8_t y;
    uint8_t a;
    uint8_t p;
    uint8_t c;
    uint8_t s;
    uint8_t e;
    uint8_t tl0PicIdx;  // 0 when Y is 0
    uint16_t idrPicId;  // 0 when Y is 0
    RuxVector_RuxDataBuffer nalUnits;
};

// Type 30, every flag and index 0, no units. Null when the vector cannot be made.
RuxH264Pacsi* RuxH264PacsiConstruct(RuxH264Pacsi* pacsi, RuxAllocator* allocator);
RuxH264Pacsi* RuxH264PacsiConstructCopy(RuxH264Pacsi* pacsi, const RuxH264Pacsi* source);
// Null (pacsi unchanged) when the vector cannot be copied.
RuxH264Pacsi* RuxH264PacsiAssign(RuxH264Pacsi* pacsi, const RuxH264Pacsi* source);
void RuxH264PacsiDestruct(RuxH264Pacsi* pacsi);
// Copies every header field, then makes the type 30 again.
void RuxH264PacsiSetHeader(RuxH264Pacsi* pacsi, const RuxH264SvcNalHeader* header);
RuxH264SvcNalHeader* RuxH264PacsiGetHeader(RuxH264Pacsi* pacsi);
// Header, flag byte and optional fields of a constructed PACSI, without the contained units (the
// vector is not touched). Null, pacsi unchanged, on any shortfall; Peek reads a copy.
RuxH264Pacsi* RuxH264PacsiReadHeader(RuxH264Pacsi* pacsi, RuxDataBuffer* buffer);
RuxH264Pacsi* RuxH264PacsiPeekHeader(RuxH264Pacsi* pacsi, const RuxDataBuffer* buffer);
// The whole unit into unconstructed storage: the call constructs pacsi (vector from allocator)
// and the caller destructs it only after success. A unit size of 0 or past the end, or 1 to 15
// stray bits at the end, fail.
RuxH264Pacsi* RuxH264PacsiRead(RuxH264Pacsi* pacsi, RuxDataBuffer* buffer, RuxAllocator* allocator);
RuxH264Pacsi* RuxH264PacsiPeek(RuxH264Pacsi* pacsi, const RuxDataBuffer* buffer,
                               RuxAllocator* allocator);
// Append at the buffer's bit position (grown as needed, content kept): the header part only, or
// the whole unit with each contained unit behind its 16-bit size. False when it cannot grow.
bool RuxH264PacsiWriteHeader(const RuxH264Pacsi* pacsi, RuxDataBuffer* buffer,
                             RuxAllocator* allocator);
bool RuxH264PacsiWrite(const RuxH264Pacsi* pacsi, RuxDataBuffer* buffer, RuxAllocator* allocator);

RuxVector_RuxDataBuffer* RuxH264PacsiGetNalUnits(RuxH264Pacsi* pacsi);
// Refuses a unit of 65536 bytes or more. A negative position appends, one below the count inserts
// before that element, any other fails.
bool RuxH264PacsiInsertNalUnit(RuxH264Pacsi* pacsi, const RuxDataBuffer* nal, int16_t position);
bool RuxH264PacsiRemoveNalUnit(RuxH264Pacsi* pacsi, size_t i);

// PACSI fields; the setters store any value.
uint8_t RuxH264PacsiGetX(const RuxH264Pacsi* pacsi);
bool RuxH264PacsiSetX(RuxH264Pacsi* pacsi, uint8_t value);
uint8_t RuxH264PacsiGetY(const RuxH264Pacsi* pacsi);
bool RuxH264PacsiSetY(RuxH264Pacsi* pacsi, uint8_t value);
uint8_t RuxH264PacsiGetA(const RuxH264Pacsi* pacsi);
bool RuxH264PacsiSetA(RuxH264Pacsi* pacsi, uint8_t value);
uint8_t RuxH264PacsiGetP(const RuxH264Pacsi* pacsi);
bool RuxH264PacsiSetP(RuxH264Pacsi* pacsi, uint8_t value);
uint8_t RuxH264PacsiGetC(const RuxH264Pacsi* pacsi);
bool RuxH264PacsiSetC(RuxH264Pacsi* pacsi, uint8_t value);
uint8_t RuxH264PacsiGetS(const RuxH264Pacsi* pacsi);
bool RuxH264PacsiSetS(RuxH264Pacsi* pacsi, uint8_t value);
uint8_t RuxH264PacsiGetE(const RuxH264Pacsi* pacsi);
bool RuxH264PacsiSetE(RuxH264Pacsi* pacsi, uint8_t value);
uint8_t RuxH264PacsiGetTl0PicIdx(const RuxH264Pacsi* pacsi);
bool RuxH264PacsiSetTl0PicIdx(RuxH264Pacsi* pacsi, uint8_t value);
uint16_t RuxH264PacsiGetIdrPicId(const RuxH264Pacsi* pacsi);
bool RuxH264PacsiSetIdrPicId(RuxH264Pacsi* pacsi, uint16_t value);

// The header accessors on a PACSI's header, with the same ranges.
uint8_t RuxH264PacsiGetForbiddenBit(const RuxH264Pacsi* pacsi);
bool RuxH264PacsiSetForbiddenBit(RuxH264Pacsi* pacsi, uint8_t value);
uint8_t RuxH264PacsiGetNri(const RuxH264Pacsi* pacsi);
bool RuxH264PacsiSetNri(RuxH264Pacsi* pacsi, uint8_t value);
uint8_t RuxH264PacsiGetIdrFlag(const RuxH264Pacsi* pacsi);
bool RuxH264PacsiSetIdrFlag(RuxH264Pacsi* pacsi, uint8_t value);
uint8_t RuxH264PacsiGetPriorityId(const RuxH264Pacsi* pacsi);
bool RuxH264PacsiSetPriorityId(RuxH264Pacsi* pacsi, uint8_t value);
uint8_t RuxH264PacsiGetNoInterLayerPredFlag(const RuxH264Pacsi* pacsi);
bool RuxH264PacsiSetNoInterLayerPredFlag(RuxH264Pacsi* pacsi, uint8_t value);
uint8_t RuxH264PacsiGetDependencyId(const RuxH264Pacsi* pacsi);
bool RuxH264PacsiSetDependencyId(RuxH264Pacsi* pacsi, uint8_t value);
uint8_t RuxH264PacsiGetQualityId(const RuxH264Pacsi* pacsi);
bool RuxH264PacsiSetQualityId(RuxH264Pacsi* pacsi, uint8_t value);
uint8_t RuxH264PacsiGetTemporalId(const RuxH264Pacsi* pacsi);
bool RuxH264PacsiSetTemporalId(RuxH264Pacsi* pacsi, uint8_t value);
uint8_t RuxH264PacsiGetUseRefBasePicFlag(const RuxH264Pacsi* pacsi);
bool RuxH264PacsiSetUseRefBasePicFlag(RuxH264Pacsi* pacsi, uint8_t value);
uint8_t RuxH264PacsiGetDiscardableFlag(const RuxH264Pacsi* pacsi);
bool RuxH264PacsiSetDiscardableFlag(RuxH264Pacsi* pacsi, uint8_t value);
uint8_t RuxH264PacsiGetOutputFlag(const RuxH264Pacsi* pacsi);
bool RuxH264PacsiSetOutputFlag(RuxH264Pacsi* pacsi, uint8_t value);

// ---- Layer triple ----
// A NAL unit of at least 4 bytes, of type 14, 20 or 30, whose SVC header reads: its temporal,
// dependency and quality ids and whether it is a PACSI. Otherwise false, outputs unchanged.
bool RuxH264SvcNalGetLayerInfo(const RuxDataBuffer* nal, uint8_t* t, uint8_t* d, uint8_t* q,
                               bool* isPacsi);
// The layer triple of a received packet (255 for a value not found; any pointer may be null).
// A STAP-A opened by a PACSI answers the PACSI's triple; otherwise each value is the smallest over
// the SVC units. True when at least one SVC header was found.
bool RuxH264SvcRtpPacketGetLayerInfo(const RuxDataBuffer* packet, uint8_t* t, uint8_t* d,
                                     uint8_t* q);
