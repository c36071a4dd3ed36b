#pragma once
// RED payload (RFC 2198): one RTP payload carrying the primary encoding of an audio frame and
// copies of earlier frames, each block with its own payload type and timestamp offset.
// RuxRedRtp is the block list (oldest first, primary last) with its encoder and decoder; the RED
// audio plug-in is its user.
//
// Blocks share their data buffers. A redundant block's length travels in 10 bits, so a redundant
// block holds at most 1023 bytes on the wire; the primary block, which has no length field, may
// hold 1024. The encoded buffer belongs to the list and is overwritten by the next encoding. Not
// locked. Messages go to "RuxRedRtp".

#include "RuxDataBuffer.h"
#include "RuxTypes.h"
#include "RuxVector.h"

#define RUX_RED_RTP_MAX_BLOCK_SIZE 1024
#define RUX_RED_RTP_MAX_REDUNDANT_BLOCK_SIZE 1023

struct RuxRedRtpBlock
{
    uint8_t payloadType;       // 7 bits on the wire
    uint16_t timestampOffset;  // 14 bits on the wire
    RuxDataBuffer data;
    RuxAllocator* allocator;
};

// Shares data; null (with a WARNING) when it holds more than 1024 bytes.
RuxRedRtpBlock* RuxRedRtpBlockConstruct(RuxRedRtpBlock* block, uint8_t payloadType,
                                        uint16_t timestampOffset, const RuxDataBuffer* data,
                                        RuxAllocator* allocator);
// Payload type 0, offset 0, empty data.
RuxRedRtpBlock* RuxRedRtpBlockConstructDefault(RuxRedRtpBlock* block, RuxAllocator* allocator);
RuxRedRtpBlock* RuxRedRtpBlockConstructCopy(RuxRedRtpBlock* block, const RuxRedRtpBlock* other);
RuxRedRtpBlock* RuxRedRtpBlockAssign(RuxRedRtpBlock* block, const RuxRedRtpBlock* other);
void RuxRedRtpBlockDestruct(RuxRedRtpBlock* block);
// Member by member; cannot fail.
bool RuxRedRtpBlockSwap(RuxRedRtpBlock* a, RuxRedRtpBlock* b);
// Same payload type, offset and bytes.
bool RuxRedRtpBlockEqual(const RuxRedRtpBlock* a, const RuxRedRtpBlock* b);
// By payload type, offset, then bytes.
bool RuxRedRtpBlockLess(const RuxRedRtpBlock* a, const RuxRedRtpBlock* b);
inline uint8_t RuxRedRtpBlockGetPayloadType(const RuxRedRtpBlock* block)
{
    return block->payloadType;
}
inline void RuxRedRtpBlockSetPayloadType(RuxRedRtpBlock* block, uint8_t payloadType)
{
    block->payloadType = payloadType;
}
inline uint16_t RuxRedRtpBlockGetTimestampOffset(const RuxRedRtpBlock* block)
{
    return block->timestampOffset;
}
inline RuxDataBuffer* RuxRedRtpBlockGetData(RuxRedRtpBlock* block)
{
    return &block->data;
}

RUX_VALUE_OPS(RuxRedRtpBlock);
RUX_VECTOR_INSTANCE(RuxRedRtpBlock);

struct RuxRedRtp
{
    RuxAllocator* allocator;
    RuxVector_RuxRedRtpBlock blocks;  // oldest first, primary last
    RuxDataBuffer encoded;            // reused by every encoding
};

RuxRedRtp* RuxRedRtpPayloadConstruct(RuxRedRtp* red, RuxAllocator* allocator);
void RuxRedRtpPayloadDestruct(RuxRedRtp* red);
// A new list with other's allocator, copies of its blocks and an empty encoded buffer.
RuxRedRtp* RuxRedRtpPayloadDuplicate(RuxRedRtp* red, const RuxRedRtp* other);
// Gives an existing list copies of other's blocks and its allocator; the encoded buffer stays.
RuxRedRtp* RuxRedRtpPayloadConstructCopy(RuxRedRtp* red, const RuxRedRtp* other);
void RuxRedRtpPayloadClear(RuxRedRtp* red);
// Appends a block made by RuxRedRtpBlockConstruct.
bool RuxRedRtpPayloadAddBlock(RuxRedRtp* red, uint8_t payloadType, uint16_t timestampOffset,
                              const RuxDataBuffer* data);
size_t RuxRedRtpPayloadGetBlockCount(const RuxRedRtp* red);
// 0 (null, false) when index is out of range.
uint8_t RuxRedRtpPayloadGetBlockPayloadType(const RuxRedRtp* red, size_t index);
bool RuxRedRtpPayloadSetBlockPayloadType(RuxRedRtp* red, size_t index, uint8_t payloadType);
uint16_t RuxRedRtpPayloadGetBlockTimestampOffset(const RuxRedRtp* red, size_t index);
RuxDataBuffer* RuxRedRtpPayloadGetBlockData(RuxRedRtp* red, size_t index);
// The first block with that offset: its payload type (0 when none) or data (null when none).
uint8_t RuxRedRtpPayloadFindPayloadType(const RuxRedRtp* red, uint16_t timestampOffset);
RuxDataBuffer* RuxRedRtpPayloadFindData(RuxRedRtp* red, uint16_t timestampOffset);
// Encodes the last min(count, maxBlocks) blocks, the last of them as primary, into the list's
// encoded buffer and answers it; null (with a WARNING) when a redundant block holds more than 1023
// bytes or the primary more than 1024, or when memory fails.
RuxDataBuffer* RuxRedRtpEncodeToBuf(RuxRedRtp* red, size_t maxBlocks);
// Appends the blocks of a received payload to the list (the caller clears it first). False (with a
// WARNING for a block longer than the bytes left) for a malformed payload; the list may then hold
// the blocks appended before the failure.
bool RuxRedRtpDecodeFromBuf(RuxRedRtp* red, const RuxDataBuffer* payload);
