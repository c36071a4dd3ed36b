#pragma once
// RuxDataBuffer: the byte container of every packet and frame. A buffer is a view (start, length,
// bit position) on a reference-counted block, so copies and sub-ranges share memory; a holder
// that writes calls RuxDataBufferMakeExclusive first (copy-on-write).
//
// Bits are read and written most significant bit first: bit position 0 is the top bit of the first
// data byte, so byte-aligned 16-, 32- and 64-bit accesses are big-endian (network order). Bit
// accessors are checked against the capacity, not the length: readers check
// RuxDataBufferGetRemainingReadableBitCount themselves before reading.
//
// Ownership: the view lives in its owner's storage; the block comes from the allocator given at
// construction and is freed with it when its last view goes. Block counts are atomic, so views of
// one block may be held, copied and dropped by different threads; a single view is not locked.
// Views, copies and sub-buffers allocate nothing.

#include "RuxAllocator.h"
#include "RuxAtomicInt.h"
#include "RuxTypes.h"

#ifndef RUX_SIZE_T_MAX
#define RUX_SIZE_T_MAX SIZE_MAX
#endif

// Shared block: this header, then capacity data bytes, then 8 bytes that are never data (a bit
// access may touch one byte past the last bit it uses).
struct RuxDataBufferImpl
{
    RuxAtomicInt refCount;
    size_t capacity;  // at least 1
    RuxAllocator* allocator;
};

struct RuxDataBuffer
{
    RuxDataBufferImpl* block;  // null for a buffer without storage
    uint8_t* data;             // first byte of the view
    size_t length;             // valid bytes from data
    size_t bitPos;             // read/write position in bits from data
};

// ---- Construction, sharing, views ----
// Capacity 0 gives a buffer without block (data null). Null when the block cannot be allocated.
RuxDataBuffer* RuxDataBufferConstruct(RuxDataBuffer* b, size_t capacity, RuxAllocator* allocator);
// Shares the source's block, data and length; bit position 0.
RuxDataBuffer* RuxDataBufferConstructCopy(RuxDataBuffer* b, const RuxDataBuffer* source);
// Shares the block from source data + offset; null when offset or offset + length passes the
// source's capacity.
RuxDataBuffer* RuxDataBufferConstructSubBuffer(RuxDataBuffer* b, const RuxDataBuffer* source,
                                               size_t offset, size_t length);
// Takes the next n bytes at the source's (byte-aligned) read position as a new view and advances
// the source past them. Null when the position is not a multiple of 8 or fewer than n bytes remain.
RuxDataBuffer* RuxDataBufferConstructFromRead(RuxDataBuffer* b, RuxDataBuffer* source, size_t n);
// As the constructors, on an existing buffer; null (buffer unchanged) where they give null.
RuxDataBuffer* RuxDataBufferAssign(RuxDataBuffer* b, const RuxDataBuffer* source);
RuxDataBuffer* RuxDataBufferAssignSubBuffer(RuxDataBuffer* b, const RuxDataBuffer* source,
                                            size_t offset, size_t length);
RuxDataBuffer* RuxDataBufferAssignFromRead(RuxDataBuffer* b, RuxDataBuffer* source, size_t n);
void RuxDataBufferDestruct(RuxDataBuffer* b);
void RuxDataBufferSwap(RuxDataBuffer* a, RuxDataBuffer* b);
RuxAllocator* RuxDataBufferGetAllocator(const RuxDataBuffer* b);

// ---- Data and length ----
inline uint8_t* RuxDataBufferGetData(RuxDataBuffer* b)
{
    return b->data;
}
inline const uint8_t* RuxDataBufferGetDataConst(const RuxDataBuffer* b)
{
    return b->data;
}
inline size_t RuxDataBufferGetLength(const RuxDataBuffer* b)
{
    return b->length;
}
// False when the length passes the capacity.
bool RuxDataBufferSetLength(RuxDataBuffer* b, size_t length);
// Bytes from the view's start to the end of its block (the view may grow into them).
size_t RuxDataBufferGetCapacity(const RuxDataBuffer* b);
bool RuxDataBufferEqual(const RuxDataBuffer* a, const RuxDataBuffer* b);
// Unsigned byte-wise order of the common prefix; on an equal prefix the shorter is less.
bool RuxDataBufferLess(const RuxDataBuffer* a, const RuxDataBuffer* b);

// ---- Bit position (never touches data) ----
inline void RuxDataBufferSkipBits(RuxDataBuffer* b, size_t n)
{
    b->bitPos += n;
}
inline void RuxDataBufferSkipBytes(RuxDataBuffer* b, size_t n)
{
    b->bitPos += 8 * n;
}
inline void RuxDataBufferSetBitPosition(RuxDataBuffer* b, size_t bitPos)
{
    b->bitPos = bitPos;
}
inline size_t RuxDataBufferGetBitPosition(const RuxDataBuffer* b)
{
    return b->bitPos;
}
size_t RuxDataBufferGetRemainingReadableBitCount(const RuxDataBuffer* b);
size_t RuxDataBufferGetRemainingWritableBitCount(const RuxDataBuffer* b);
size_t RuxDataBufferGetRemainingWritableByteCount(const RuxDataBuffer* b);
// Advances to the next multiple of unit; answers the bits skipped (0 when already aligned).
size_t RuxDataBufferAlignBitPosition(RuxDataBuffer* b, size_t unit);

// ---- Bit access: n is 1..W; the value is right-aligned ----
uint8_t RuxDataBufferPeekBits8(const RuxDataBuffer* b, uint32_t nBits);
uint16_t RuxDataBufferPeekBits16(const RuxDataBuffer* b, uint32_t nBits);
uint32_t RuxDataBufferPeekBits32(const RuxDataBuffer* b, uint32_t nBits);
uint64_t RuxDataBufferPeekBits64(const RuxDataBuffer* b, uint32_t nBits);
uint8_t RuxDataBufferReadBits8(RuxDataBuffer* b, uint32_t nBits);
uint16_t RuxDataBufferReadBits16(RuxDataBuffer* b, uint32_t nBits);
uint32_t RuxDataBufferReadBits32(RuxDataBuffer* b, uint32_t nBits);
uint64_t RuxDataBufferReadBits64(RuxDataBuffer* b, uint32_t nBits);
// Writes the low n bits of value at the bit position; every later bit up to the end of the last
// byte touched becomes 0, and the length follows the new position (also downwards).
void RuxDataBufferWriteBits8(RuxDataBuffer* b, uint8_t value, uint32_t nBits);
void RuxDataBufferWriteBits16(RuxDataBuffer* b, uint16_t value, uint32_t nBits);
void RuxDataBufferWriteBits32(RuxDataBuffer* b, uint32_t value, uint32_t nBits);
void RuxDataBufferWriteBits64(RuxDataBuffer* b, uint64_t value, uint32_t nBits);
// Pads to the next multiple of unit with ones or zeros; answers the bits written.
size_t RuxDataBufferWriteAlignBits(RuxDataBuffer* b, bool ones, size_t unit);
// Byte-aligned append at the bit position: length grows by n.
void RuxDataBufferWriteBytes(RuxDataBuffer* b, const void* bytes, size_t n);
void RuxDataBufferWriteBuffer(RuxDataBuffer* b, const RuxDataBuffer* source);

// ---- Copy-on-write and capacity ----
bool RuxDataBufferIsExclusive(const RuxDataBuffer* b);
// Gives the view a block of its own (the view's capacity, copied from the view's start to the end
// of the old block). False when the allocation fails; the buffer then still shares.
bool RuxDataBufferMakeExclusive(RuxDataBuffer* b);
// Ensures an exclusive block of at least capacity bytes, keeping data and bit position (capacity
// must hold the current length) or, for Discard, starting empty. False when allocation fails.
bool RuxDataBufferReserveKeep(RuxDataBuffer* b, size_t capacity, RuxAllocator* allocator);
bool RuxDataBufferReserveDiscard(RuxDataBuffer* b, size_t capacity, RuxAllocator* allocator);

// ---- Block operations ----
RuxDataBufferImpl* RuxDataBufferImplAlloc_(size_t capacity, RuxAllocator* allocator);
void RuxDataBufferImplDealloc_(RuxDataBufferImpl* impl);
void RuxDataBufferImplIncrementRefCount_(RuxDataBufferImpl* impl);
void RuxDataBufferImplDecrementRefCount_(RuxDataBufferImpl* impl);
uint8_t* RuxDataBufferImplGetData_(RuxDataBufferImpl* impl);
