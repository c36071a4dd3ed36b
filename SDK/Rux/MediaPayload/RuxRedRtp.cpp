#include "RuxRedRtp.h"

#include <cstring>
#include <utility>

#include "RuxMediaPayload.h"

namespace
{
const RuxRedRtpBlock* BlockAt(const RuxRedRtp* red, size_t index)
{
    if (index >= RuxVector_RuxRedRtpBlockSize(&red->blocks))
        return nullptr;
    return RuxVector_RuxRedRtpBlockAtConst(&red->blocks, index);
}

RuxRedRtpBlock* BlockAt(RuxRedRtp* red, size_t index)
{
    return const_cast<RuxRedRtpBlock*>(BlockAt(static_cast<const RuxRedRtp*>(red), index));
}

const RuxRedRtpBlock* FindBlock(const RuxRedRtp* red, uint16_t timestampOffset)
{
    for (size_t i = 0; i < RuxVector_RuxRedRtpBlockSize(&red->blocks); ++i)
    {
        const RuxRedRtpBlock* b = RuxVector_RuxRedRtpBlockAtConst(&red->blocks, i);
        if (b->timestampOffset == timestampOffset)
            return b;
    }
    return nullptr;
}

void WarnBlockTooLong(size_t length, size_t remaining)
{
    RUX_LOG(RUX_LOG_WARNING, RuxRedRtpGetLogCategory(),
            "RED Block payload size %u exceeds remaining packet size %u",
            static_cast<unsigned>(length), static_cast<unsigned>(remaining));
}
}  // namespace

// ---- Blocks ----

RuxRedRtpBlock* RuxRedRtpBlockConstruct(RuxRedRtpBlock* block, uint8_t payloadType,
                                        uint16_t timestampOffset, const RuxDataBuffer* data,
                                        RuxAllocator* allocator)
{
    const size_t length = RuxDataBufferGetLength(data);
    if (length > RUX_RED_RTP_MAX_BLOCK_SIZE)
    {
        RUX_LOG(RUX_LOG_WARNING, RuxRedRtpGetLogCategory(),
                "RED Data size %u exceeds maximum 1024 bytes", static_cast<unsigned>(length));
        return nullptr;
    }
    block->payloadType = payloadType;
    block->timestampOffset = timestampOffset;
    block->allocator = allocator;
    RuxDataBufferConstructCopy(&block->data, data);
    return block;
}

RuxRedRtpBlock* RuxRedRtpBlockConstructDefault(RuxRedRtpBlock* block, RuxAllocator* allocator)
{
    block->payloadType = 0;
    block->timestampOffset = 0;
    block->allocator = allocator;
    RuxDataBufferConstruct(&block->data, 0, allocator);
    return block;
}

RuxRedRtpBlock* RuxRedRtpBlockConstructCopy(RuxRedRtpBlock* block, const RuxRedRtpBlock* other)
{
    block->payloadType = other->payloadType;
    block->timestampOffset = other->timestampOffset;
    block->allocator = other->allocator;
    RuxDataBufferConstructCopy(&block->data, &other->data);
    return block;
}

RuxRedRtpBlock* RuxRedRtpBlockAssign(RuxRedRtpBlock* block, const RuxRedRtpBlock* other)
{
    block->payloadType = other->payloadType;
    block->timestampOffset = other->timestampOffset;
    RuxDataBufferAssign(&block->data, &other->data);
    return block;
}

void RuxRedRtpBlockDestruct(RuxRedRtpBlock* block)
{
    RuxDataBufferDestruct(&block->data);
}

bool RuxRedRtpBlockSwap(RuxRedRtpBlock* a, RuxRedRtpBlock* b)
{
    std::swap(a->payloadType, b->payloadType);
    std::swap(a->timestampOffset, b->timestampOffset);
    RuxDataBufferSwap(&a->data, &b->data);
    std::swap(a->allocator, b->allocator);
    return true;
}

bool RuxRedRtpBlockEqual(const RuxRedRtpBlock* a, const RuxRedRtpBlock* b)
{
    return a->payloadType == b->payloadType && a->timestampOffset == b->timestampOffset &&
           RuxDataBufferEqual(&a->data, &b->data);
}

bool RuxRedRtpBlockLess(const RuxRedRtpBlock* a, const RuxRedRtpBlock* b)
{
    if (a->payloadType != b->payloadType)
        return a->payloadType < b->payloadType;
    if (a->timestampOffset != b->timestampOffset)
        return a->timestampOffset < b->timestampOffset;
    return RuxDataBufferLess(&a->data, &b->data);
}

// ---- Block list ----

RuxRedRtp* RuxRedRtpPayloadConstruct(RuxRedRtp* red, RuxAllocator* allocator)
{
    red->allocator = allocator;
    RuxVector_RuxRedRtpBlockConstructDefault(&red->blocks, allocator);
    RuxDataBufferConstruct(&red->encoded, 0, allocator);
    return red;
}

void RuxRedRtpPayloadDestruct(RuxRedRtp* red)
{
    RuxDataBufferDestruct(&red->encoded);
    RuxVector_RuxRedRtpBlockDestruct(&red->blocks);
}

RuxRedRtp* RuxRedRtpPayloadDuplicate(RuxRedRtp* red, const RuxRedRtp* other)
{
    red->allocator = other->allocator;
    if (!RuxVector_RuxRedRtpBlockConstructCopy(&red->blocks, &other->blocks))
        return nullptr;
    RuxDataBufferConstruct(&red->encoded, 0, other->allocator);
    return red;
}

RuxRedRtp* RuxRedRtpPayloadConstructCopy(RuxRedRtp* red, const RuxRedRtp* other)
{
    if (red == other)
        return red;
    if (!RuxVector_RuxRedRtpBlockAssign(&red->blocks, &other->blocks))
        return nullptr;
    red->allocator = other->allocator;
    return red;
}

void RuxRedRtpPayloadClear(RuxRedRtp* red)
{
    RuxVector_RuxRedRtpBlockClear(&red->blocks);
}

bool RuxRedRtpPayloadAddBlock(RuxRedRtp* red, uint8_t payloadType, uint16_t timestampOffset,
                              const RuxDataBuffer* data)
{
    RuxRedRtpBlock block;
    if (!RuxRedRtpBlockConstruct(&block, payloadType, timestampOffset, data, red->allocator))
        return false;
    const bool added = RuxVector_RuxRedRtpBlockPushBack(&red->blocks, &block);
    RuxRedRtpBlockDestruct(&block);
    return added;
}

size_t RuxRedRtpPayloadGetBlockCount(const RuxRedRtp* red)
{
    return RuxVector_RuxRedRtpBlockSize(&red->blocks);
}

uint8_t RuxRedRtpPayloadGetBlockPayloadType(const RuxRedRtp* red, size_t index)
{
    const RuxRedRtpBlock* b = BlockAt(red, index);
    return b ? b->payloadType : 0;
}

bool RuxRedRtpPayloadSetBlockPayloadType(RuxRedRtp* red, size_t index, uint8_t payloadType)
{
    RuxRedRtpBlock* b = BlockAt(red, index);
    if (!b)
        return false;
    b->payloadType = payloadType;
    return true;
}

uint16_t RuxRedRtpPayloadGetBlockTimestampOffset(const RuxRedRtp* red, size_t index)
{
    const RuxRedRtpBlock* b = BlockAt(red, index);
    return b ? b->timestampOffset : 0;
}

RuxDataBuffer* RuxRedRtpPayloadGetBlockData(RuxRedRtp* red, size_t index)
{
    RuxRedRtpBlock* b = BlockAt(red, index);
    return b ? &b->data : nullptr;
}

uint8_t RuxRedRtpPayloadFindPayloadType(const RuxRedRtp* red, uint16_t timestampOffset)
{
    const RuxRedRtpBlock* b = FindBlock(red, timestampOffset);
    return b ? b->payloadType : 0;
}

RuxDataBuffer* RuxRedRtpPayloadFindData(RuxRedRtp* red, uint16_t timestampOffset)
{
    const RuxRedRtpBlock* b = FindBlock(red, timestampOffset);
    return b ? const_cast<RuxDataBuffer*>(&b->data) : nullptr;
}

//  0                   1                   2                   3
//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |F|   block PT  |  timestamp offset         |   block length    |  F = 1: redundant block
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |0|   block PT  |  the primary block's header, then every block's data in order
// +-+-+-+-+-+-+-+-+
RuxDataBuffer* RuxRedRtpEncodeToBuf(RuxRedRtp* red, size_t maxBlocks)
{
    const size_t count = RuxVector_RuxRedRtpBlockSize(&red->blocks);
    const size_t selected = count < maxBlocks ? count : maxBlocks;
    if (selected == 0)
        return nullptr;
    const RuxRedRtpBlock* blocks = RuxVector_RuxRedRtpBlockAtConst(&red->blocks, count - selected);
    size_t needed = 4 * (selected - 1) + 1;
    for (size_t i = 0; i < selected; ++i)
    {
        const size_t length = RuxDataBufferGetLength(&blocks[i].data);
        // A redundant block's length field has 10 bits: 1024 would wrap to 0.
        const size_t limit =
            i + 1 < selected ? RUX_RED_RTP_MAX_REDUNDANT_BLOCK_SIZE : RUX_RED_RTP_MAX_BLOCK_SIZE;
        if (length > limit)
        {
            RUX_LOG(RUX_LOG_WARNING, RuxRedRtpGetLogCategory(),
                    "RED Payload size %u exceeds 1024 bytes", static_cast<unsigned>(length));
            return nullptr;
        }
        needed += length;
    }
    RuxDataBuffer* out = &red->encoded;
    if (RuxDataBufferGetCapacity(out) < needed || !RuxDataBufferIsExclusive(out))
    {
        RuxDataBufferDestruct(out);
        if (!RuxDataBufferConstruct(out, needed, red->allocator))
        {
            RuxDataBufferConstruct(out, 0, red->allocator);
            return nullptr;
        }
    }
    RuxDataBufferSetLength(out, 0);
    RuxDataBufferSetBitPosition(out, 0);
    for (size_t i = 0; i + 1 < selected; ++i)
    {
        RuxDataBufferWriteBits8(out, 1, 1);
        RuxDataBufferWriteBits8(out, blocks[i].payloadType, 7);
        RuxDataBufferWriteBits16(out, blocks[i].timestampOffset, 14);
        RuxDataBufferWriteBits16(
            out, static_cast<uint16_t>(RuxDataBufferGetLength(&blocks[i].data)), 10);
    }
    RuxDataBufferWriteBits8(out, 0, 1);
    RuxDataBufferWriteBits8(out, blocks[selected - 1].payloadType, 7);
    for (size_t i = 0; i < selected; ++i)
        if (RuxDataBufferGetLength(&blocks[i].data))
            RuxDataBufferWriteBuffer(out, &blocks[i].data);
    return out;
}

bool RuxRedRtpDecodeFromBuf(RuxRedRtp* red, const RuxDataBuffer* payload)
{
    RuxDataBuffer reader;
    RuxDataBufferConstructCopy(&reader, payload);
    size_t remaining = RuxDataBufferGetLength(payload);
    const size_t firstBlock = RuxRedRtpPayloadGetBlockCount(red);
    bool primary = false;
    bool ok = true;
    while (ok && !primary && remaining > 1)
    {
        const bool redundant = RuxDataBufferReadBits8(&reader, 1);
        const uint8_t payloadType = RuxDataBufferReadBits8(&reader, 7);
        uint16_t offset = 0;
        size_t length;
        if (redundant)
        {
            if (remaining < 4)
            {
                WarnBlockTooLong(4, remaining);
                ok = false;
                break;
            }
            remaining -= 4;
            offset = RuxDataBufferReadBits16(&reader, 14);
            length = RuxDataBufferReadBits16(&reader, 10);
        }
        else
        {
            remaining -= 1;
            length = remaining;
            primary = true;
        }
        if (length > remaining)
        {
            WarnBlockTooLong(length, remaining);
            ok = false;
            break;
        }
        remaining -= length;
        RuxDataBuffer data;
        if (!RuxDataBufferConstruct(&data, length, red->allocator))
        {
            ok = false;
            break;
        }
        RuxRedRtpBlock block;
        RuxRedRtpBlockConstructDefault(&block, red->allocator);
        block.payloadType = payloadType;
        block.timestampOffset = offset;
        RuxDataBufferSwap(&block.data, &data);
        ok = RuxVector_RuxRedRtpBlockPushBack(&red->blocks, &block);
        RuxRedRtpBlockDestruct(&block);
        RuxDataBufferDestruct(&data);
    }
    if (ok && primary)
    {
        const uint8_t* bytes =
            RuxDataBufferGetDataConst(payload) + RuxDataBufferGetBitPosition(&reader) / 8;
        for (size_t i = firstBlock; i < RuxRedRtpPayloadGetBlockCount(red); ++i)
        {
            RuxDataBuffer* data = &RuxVector_RuxRedRtpBlockAt(&red->blocks, i)->data;
            const size_t length = RuxDataBufferGetCapacity(data);
            if (length)
                std::memcpy(RuxDataBufferGetData(data), bytes, length);
            RuxDataBufferSetLength(data, length);
            bytes += length;
        }
    }
    RuxDataBufferDestruct(&reader);
    return ok && primary;
}
