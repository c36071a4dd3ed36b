/*
 * Implements views on reference-counted memory blocks, with access at bit granularity. A view that
 * refers to a block holds one reference to it: copies, sub-ranges and buffers taken from a read
 * all attach through share, and the release that brings the count to zero returns the block to its
 * allocator. Bit reads and writes meet in peekBits and writeBits, which move a fixed window of
 * bytes and rely on the guard bytes behind the data. Writes do not test for sharing, so a holder
 * calls RuxDataBufferMakeExclusive or one of the reserve functions before them.
 */
#include "RuxDataBuffer.h"

#include <cstring>
#include <new>

#include "RuxAssert.h"

namespace
{
// Covers the widest window: a 64-bit access handles 9 bytes, and when it starts in the last data
// byte the other 8 fall behind the data.
constexpr size_t kGuardBytes = 8;

size_t allocationSize(size_t capacity)
{
    return sizeof(RuxDataBufferImpl) + capacity + kGuardBytes;
}

// Forgets the block without releasing it, so it suits raw storage or a view whose reference has
// already been given up.
void clear(RuxDataBuffer* b)
{
    b->block = nullptr;
    b->data = nullptr;
    b->length = 0;
    b->bitPos = 0;
}

// Points b at [data, data + length) of block, taking a reference first so that re-pointing a
// buffer at its own block never frees it on the way.
void share(RuxDataBuffer* b, RuxDataBufferImpl* block, uint8_t* data, size_t length)
{
    // A view that stays on its block keeps the reference it has, so the count is left alone. Null
    // blocks on either side are ignored by the two count functions.
    if (block != b->block)
    {
        RuxDataBufferImplIncrementRefCount_(block);
        RuxDataBufferImplDecrementRefCount_(b->block);
    }
    b->block = block;
    b->data = data;
    b->length = length;
    b->bitPos = 0;
}

// Bounds a sub-range by the capacity, not the length. Subtracting instead of adding offset and
// length avoids wrap-around: with capacity 8 and offset 4, length 5 fails because 5 > 4.
bool subRangeFits(const RuxDataBuffer* source, size_t offset, size_t length)
{
    const size_t capacity = RuxDataBufferGetCapacity(source);
    return offset <= capacity && length <= capacity - offset;
}

// Bounds a read by the length, unlike subRangeFits. With length 6 and bit position 16, two bytes
// are consumed and n may be at most 4.
bool readFits(const RuxDataBuffer* source, size_t n)
{
    if (source->bitPos % 8 != 0)
        return false;
    const size_t bytePos = source->bitPos / 8;
    return bytePos <= source->length && n <= source->length - bytePos;
}

// A buffer without a block has null data, and this avoids pointer arithmetic on null.
uint8_t* offsetData(uint8_t* data, size_t offset)
{
    return data ? data + offset : nullptr;
}

// The preconditions of one bit access of at most the width of T.
template <typename T>
void checkBitAccess(const RuxDataBuffer* b, uint32_t nBits)
{
    // The limits are written as literals so that the text of a failed assertion names the number,
    // as in nBits <= 16. A count of 0 is refused because the later shift by W - nBits would then
    // equal the width of T.
    constexpr uint32_t W = 8 * sizeof(T);
    RUX_ASSERT(nBits > 0);
    if constexpr (W == 8)
        RUX_ASSERT(nBits <= 8);
    else if constexpr (W == 16)
        RUX_ASSERT(nBits <= 16);
    else if constexpr (W == 32)
        RUX_ASSERT(nBits <= 32);
    else
        RUX_ASSERT(nBits <= 64);
    RUX_ASSERT(RuxDataBufferGetRemainingWritableBitCount(b) >= nBits);
}

// Peek and write work on a window of W/8 + 1 bytes from the byte holding the bit position.
template <typename T>
T peekBits(const RuxDataBuffer* b, uint32_t nBits)
{
    // The window holds W + 8 bits, up to 72, hence the 128-bit type. Example for W = 8, bytes 0x23
    // 0x45, k = 4 and nBits = 4: the window is 0x2345, shifting by 4 and narrowing gives 0x34, and
    // shifting by W - nBits = 4 gives 0x3.
    constexpr uint32_t W = 8 * sizeof(T);
    checkBitAccess<T>(b, nBits);

    const uint8_t* bytes = b->data + b->bitPos / 8;
    const uint32_t k = b->bitPos % 8;
    unsigned __int128 window = 0;
    for (uint32_t i = 0; i <= W / 8; ++i) window = window << 8 | bytes[i];
    const T aligned = static_cast<T>(window >> (8 - k));
    return static_cast<T>(aligned >> (W - nBits));
}

template <typename T>
void writeBits(RuxDataBuffer* b, T value, uint32_t nBits)
{
    constexpr uint32_t W = 8 * sizeof(T);
    checkBitAccess<T>(b, nBits);

    uint8_t* bytes = b->data + b->bitPos / 8;
    const uint32_t k = b->bitPos % 8;
    // Moves the wanted bits to the top of T, so they can be placed directly behind the k bits kept
    // from the first byte. Writing 5 in 3 bits with W = 8 gives 0xA0.
    const T v = static_cast<T>(value << (W - nBits));  // bits of value above n are lost
    // Keeps the k bits before the position; for k = 4 the mask is 0xF0.
    const uint8_t kept = static_cast<uint8_t>(bytes[0] & ~(0xFF >> k));
    const unsigned __int128 window =
        static_cast<unsigned __int128>(kept) << W | static_cast<unsigned __int128>(v) << (8 - k);
    // Stores the whole window, so bits behind the written ones become 0 even in bytes that nBits
    // does not reach. At the end of the block these zeros land in the guard bytes.
    for (uint32_t i = 0; i <= W / 8; ++i)
        bytes[i] = static_cast<uint8_t>(window >> (8 * (W / 8 - i)));
    b->bitPos += nBits;
    b->length = (b->bitPos + 7) / 8;
}

template <typename T>
T readBits(RuxDataBuffer* b, uint32_t nBits)
{
    const T value = peekBits<T>(b, nBits);
    b->bitPos += nBits;
    return value;
}
}  // namespace

// ---- Block operations ----

RuxDataBufferImpl* RuxDataBufferImplAlloc_(size_t capacity, RuxAllocator* allocator)
{
    // The caller receives the block with its count at 1 and owns that reference.
    RUX_ASSERT(capacity != 0);
    void* memory = RuxAllocatorAllocate(allocator, allocationSize(capacity));
    if (!memory)
        return nullptr;
    RuxDataBufferImpl* impl = new (memory) RuxDataBufferImpl;
    RuxAtomicIntConstructValue(&impl->refCount, 1);
    impl->capacity = capacity;
    impl->allocator = allocator;
    // Bit accesses at the end of the block may read the guard bytes; keep them defined.
    std::memset(RuxDataBufferImplGetData_(impl) + capacity, 0, kGuardBytes);
    return impl;
}

void RuxDataBufferImplDealloc_(RuxDataBufferImpl* impl)
{
    RUX_ASSERT(impl != NULL);
    // The allocator and the size are taken from the header before it is destroyed. The size must
    // be computed as in the allocation, since it is handed back to the allocator.
    RuxAllocator* allocator = impl->allocator;
    const size_t size = allocationSize(impl->capacity);
    RuxAtomicIntDestruct(&impl->refCount);
    impl->~RuxDataBufferImpl();
    RuxAllocatorDeallocate(allocator, impl, size);
}

void RuxDataBufferImplIncrementRefCount_(RuxDataBufferImpl* impl)
{
    if (!impl)
        return;
    // The caller must already hold a reference, so the new count is at least 2; a result of 1
    // would mean that a block with no holders was revived.
    const int32_t newVal = RuxAtomicIntIncrement(&impl->refCount);
    RUX_ASSERT(newVal > 1);
}

void RuxDataBufferImplDecrementRefCount_(RuxDataBufferImpl* impl)
{
    if (!impl)
        return;
    const int32_t newVal = RuxAtomicIntDecrement(&impl->refCount);
    RUX_ASSERT(newVal >= 0);
    if (newVal == 0)
        RuxDataBufferImplDealloc_(impl);
}

uint8_t* RuxDataBufferImplGetData_(RuxDataBufferImpl* impl)
{
    return impl ? reinterpret_cast<uint8_t*>(impl + 1) : nullptr;
}

// ---- Construction, sharing, views ----

RuxDataBuffer* RuxDataBufferConstruct(RuxDataBuffer* b, size_t capacity, RuxAllocator* allocator)
{
    // Clearing first leaves b without a block when the allocation fails, so destructing it then
    // releases nothing.
    clear(b);
    if (capacity == 0)
        return b;
    // Keeps the capacity in bits within size_t, and the block size with header and guard bytes as
    // well.
    RUX_ASSERT(capacity < (RUX_SIZE_T_MAX / 8));
    b->block = RuxDataBufferImplAlloc_(capacity, allocator);
    if (!b->block)
        return nullptr;
    b->data = RuxDataBufferImplGetData_(b->block);
    return b;
}

RuxDataBuffer* RuxDataBufferConstructCopy(RuxDataBuffer* b, const RuxDataBuffer* source)
{
    // b may be uninitialised storage, and share would otherwise release whatever its block field
    // happened to hold.
    clear(b);
    share(b, source->block, source->data, source->length);
    return b;
}

RuxDataBuffer* RuxDataBufferConstructSubBuffer(RuxDataBuffer* b, const RuxDataBuffer* source,
                                               size_t offset, size_t length)
{
    // When the range is refused, b stays an empty buffer without a block. b must not be the
    // source, which clearing would wipe.
    clear(b);
    return RuxDataBufferAssignSubBuffer(b, source, offset, length);
}

RuxDataBuffer* RuxDataBufferConstructFromRead(RuxDataBuffer* b, RuxDataBuffer* source, size_t n)
{
    clear(b);
    return RuxDataBufferAssignFromRead(b, source, n);
}

RuxDataBuffer* RuxDataBufferAssign(RuxDataBuffer* b, const RuxDataBuffer* source)
{
    share(b, source->block, source->data, source->length);
    return b;
}

RuxDataBuffer* RuxDataBufferAssignSubBuffer(RuxDataBuffer* b, const RuxDataBuffer* source,
                                            size_t offset, size_t length)
{
    if (!subRangeFits(source, offset, length))
        return nullptr;
    // The source's fields are passed by value, so b may be the source itself and narrow its own
    // view.
    share(b, source->block, offsetData(source->data, offset), length);
    return b;
}

RuxDataBuffer* RuxDataBufferAssignFromRead(RuxDataBuffer* b, RuxDataBuffer* source, size_t n)
{
    if (!readFits(source, n))
        return nullptr;
    // The order matters when b is the source: the start is computed from the old position, then
    // the position advances, and share finally resets it to 0 for the new view.
    uint8_t* data = offsetData(source->data, source->bitPos / 8);
    source->bitPos += 8 * n;
    share(b, source->block, data, n);
    return b;
}

void RuxDataBufferDestruct(RuxDataBuffer* b)
{
    RuxDataBufferImplDecrementRefCount_(b->block);
    // Leaves an empty buffer, so a second destruct has no reference to release.
    clear(b);
}

void RuxDataBufferSwap(RuxDataBuffer* a, RuxDataBuffer* b)
{
    // Exchanging the fields moves each reference along with its view, so no count changes.
    const RuxDataBuffer t = *a;
    *a = *b;
    *b = t;
}

RuxAllocator* RuxDataBufferGetAllocator(const RuxDataBuffer* b)
{
    return b->block ? b->block->allocator : nullptr;
}

// ---- Data and length ----

bool RuxDataBufferSetLength(RuxDataBuffer* b, size_t length)
{
    // No byte is written: growing the length exposes what the block already holds there. The bit
    // position stays where it is.
    if (length > RuxDataBufferGetCapacity(b))
        return false;
    b->length = length;
    return true;
}

size_t RuxDataBufferGetCapacity(const RuxDataBuffer* b)
{
    if (!b->block)
        return 0;
    // Measured from the view's start to the block's end: a view at offset 4 of an 8-byte block has
    // capacity 4.
    return static_cast<size_t>(RuxDataBufferImplGetData_(b->block) + b->block->capacity - b->data);
}

bool RuxDataBufferEqual(const RuxDataBuffer* a, const RuxDataBuffer* b)
{
    // Bit position and capacity play no part. Empty buffers are settled before memcmp because
    // their data may be null.
    return a->length == b->length &&
           (a->data == b->data || a->length == 0 || std::memcmp(a->data, b->data, a->length) == 0);
}

bool RuxDataBufferLess(const RuxDataBuffer* a, const RuxDataBuffer* b)
{
    const size_t common = a->length < b->length ? a->length : b->length;
    // Views starting at the same byte have an equal common prefix, so the lengths decide.
    if (a->data != b->data && common > 0)
    {
        const int order = std::memcmp(a->data, b->data, common);
        if (order != 0)
            return order < 0;
    }
    return a->length < b->length;
}

// ---- Bit position ----

size_t RuxDataBufferGetRemainingReadableBitCount(const RuxDataBuffer* b)
{
    const size_t bits = b->length * 8;
    // The position may lie past the length, because skipping is unchecked; the result is then 0
    // instead of a wrapped difference.
    return bits > b->bitPos ? bits - b->bitPos : 0;
}

size_t RuxDataBufferGetRemainingWritableBitCount(const RuxDataBuffer* b)
{
    const size_t bitCapacity = RuxDataBufferGetCapacity(b) * 8;
    RUX_ASSERT(bitCapacity >= b->bitPos);
    return bitCapacity - b->bitPos;
}

size_t RuxDataBufferGetRemainingWritableByteCount(const RuxDataBuffer* b)
{
    const size_t capacity = RuxDataBufferGetCapacity(b);
    // Rounds down, so a partly used byte still counts: with capacity 3, positions 8 to 15 all give
    // 2.
    const size_t bytePos = b->bitPos / 8;
    RUX_ASSERT(bytePos <= capacity);
    return capacity - bytePos;
}

size_t RuxDataBufferAlignBitPosition(RuxDataBuffer* b, size_t unit)
{
    // unit must not be 0 but need not be a power of two. From position 5 with unit 8 the rest is 5
    // and the position advances by 3.
    const size_t rest = b->bitPos % unit;
    if (rest == 0)
        return 0;
    b->bitPos += unit - rest;
    return unit - rest;
}

// ---- Bit access ----

uint8_t RuxDataBufferPeekBits8(const RuxDataBuffer* b, uint32_t n)
{
    return peekBits<uint8_t>(b, n);
}
uint16_t RuxDataBufferPeekBits16(const RuxDataBuffer* b, uint32_t n)
{
    return peekBits<uint16_t>(b, n);
}
uint32_t RuxDataBufferPeekBits32(const RuxDataBuffer* b, uint32_t n)
{
    return peekBits<uint32_t>(b, n);
}
uint64_t RuxDataBufferPeekBits64(const RuxDataBuffer* b, uint32_t n)
{
    return peekBits<uint64_t>(b, n);
}

uint8_t RuxDataBufferReadBits8(RuxDataBuffer* b, uint32_t n)
{
    return readBits<uint8_t>(b, n);
}

uint16_t RuxDataBufferReadBits16(RuxDataBuffer* b, uint32_t n)
{
    return readBits<uint16_t>(b, n);
}

uint32_t RuxDataBufferReadBits32(RuxDataBuffer* b, uint32_t n)
{
    return readBits<uint32_t>(b, n);
}

uint64_t RuxDataBufferReadBits64(RuxDataBuffer* b, uint32_t n)
{
    return readBits<uint64_t>(b, n);
}

// The type of value selects the window in these four functions. The choice matters even for equal
// n: the 8-bit form rewrites 2 bytes, the 64-bit form 9, zeroing what follows the written bits.
void RuxDataBufferWriteBits8(RuxDataBuffer* b, uint8_t value, uint32_t n)
{
    writeBits(b, value, n);
}
void RuxDataBufferWriteBits16(RuxDataBuffer* b, uint16_t value, uint32_t n)
{
    writeBits(b, value, n);
}
void RuxDataBufferWriteBits32(RuxDataBuffer* b, uint32_t value, uint32_t n)
{
    writeBits(b, value, n);
}
void RuxDataBufferWriteBits64(RuxDataBuffer* b, uint64_t value, uint32_t n)
{
    writeBits(b, value, n);
}

size_t RuxDataBufferWriteAlignBits(RuxDataBuffer* b, bool ones, size_t unit)
{
    const size_t rest = b->bitPos % unit;
    if (rest == 0)
        return 0;
    const size_t count = unit - rest;
    // Padding longer than one access is split: unit 128 from position 5 needs 123 bits, written as
    // 64 and then 59.
    for (size_t left = count; left > 0;)
    {
        const uint32_t n = left < 64 ? static_cast<uint32_t>(left) : 64;
        writeBits<uint64_t>(b, ones ? ~0ull : 0, n);
        left -= n;
    }
    return count;
}

void RuxDataBufferWriteBytes(RuxDataBuffer* b, const void* bytes, size_t n)
{
    const size_t srcBits = 8 * n;
    RUX_ASSERT(b->bitPos % 8 == 0);
    RUX_ASSERT(RuxDataBufferGetRemainingWritableBitCount(b) >= srcBits);
    // With n = 0 the source or the buffer may have null data, which memcpy must not be given. The
    // two ranges must not overlap.
    if (n > 0)
        std::memcpy(b->data + b->bitPos / 8, bytes, n);
    b->bitPos += srcBits;
    // With length 3 and position 24, writing 2 bytes gives length 5 and position 40.
    b->length += n;
}

void RuxDataBufferWriteBuffer(RuxDataBuffer* b, const RuxDataBuffer* source)
{
    // Takes the source's whole length from its start; the source's bit position is neither used
    // nor moved.
    RuxDataBufferWriteBytes(b, source->data, source->length);
}

// ---- Copy-on-write and capacity ----

bool RuxDataBufferIsExclusive(const RuxDataBuffer* b)
{
    // Nothing is shared without a block, but there is no room to write either, so the reserve
    // functions check the capacity too.
    if (!b->block)
        return true;
    // Acquire: a holder that finds itself alone may write the block next, so every other
    // holder's reads, which end with its release of the reference, must come before that.
    const int32_t refCount = b->block->refCount.value.load(std::memory_order_acquire);
    RUX_ASSERT(refCount > 0);
    return refCount == 1;
}

bool RuxDataBufferMakeExclusive(RuxDataBuffer* b)
{
    if (RuxDataBufferIsExclusive(b))
        return true;
    const size_t capacity = RuxDataBufferGetCapacity(b);
    if (capacity == 0)
    {
        // A view at the very end of its block owns no bytes: it needs no block of its own.
        RuxDataBufferImplDecrementRefCount_(b->block);
        b->block = nullptr;
        b->data = nullptr;
        return true;
    }
    // The new block begins at the view's start, so bytes before it are left behind, while length
    // and bit position stay valid unchanged.
    RuxDataBufferImpl* block = RuxDataBufferImplAlloc_(capacity, b->block->allocator);
    if (!block)
        return false;
    uint8_t* data = RuxDataBufferImplGetData_(block);
    // Copies up to the capacity, so bytes beyond the length survive. The old reference is released
    // only afterwards, because that may free the memory being read.
    std::memcpy(data, b->data, capacity);
    RuxDataBufferImplDecrementRefCount_(b->block);
    b->block = block;
    b->data = data;
    return true;
}

bool RuxDataBufferReserveKeep(RuxDataBuffer* b, size_t capacity, RuxAllocator* allocator)
{
    // A shared view gets a new block even if its capacity would do. That block has the requested
    // size, which can be smaller than the old capacity.
    if (RuxDataBufferIsExclusive(b) && RuxDataBufferGetCapacity(b) >= capacity)
        return true;
    RuxDataBuffer fresh;
    if (!RuxDataBufferConstruct(&fresh, capacity, allocator))
        return false;
    RuxDataBufferWriteBuffer(&fresh, b);
    // The write left the position at the end of the copied data, so the caller's position is put
    // back.
    fresh.bitPos = b->bitPos;
    RuxDataBufferSwap(b, &fresh);
    // After the swap, fresh holds the old view, and this drops its reference. A failed
    // construction returns earlier, with b untouched.
    RuxDataBufferDestruct(&fresh);
    return true;
}

bool RuxDataBufferReserveDiscard(RuxDataBuffer* b, size_t capacity, RuxAllocator* allocator)
{
    if (RuxDataBufferIsExclusive(b) && RuxDataBufferGetCapacity(b) >= capacity)
    {
        // The block is reused as it is: its old bytes are not cleared.
        b->length = 0;
        b->bitPos = 0;
        return true;
    }
    RuxDataBuffer fresh;
    if (!RuxDataBufferConstruct(&fresh, capacity, allocator))
        return false;
    RuxDataBufferSwap(b, &fresh);
    RuxDataBufferDestruct(&fresh);
    return true;
}
