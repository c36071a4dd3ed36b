#include "RuxBitstream.h"

#include <array>

#include "RuxAssert.h"

namespace
{
// Entry x: the number of significant bits of x (the Exp-Golomb length table).
constexpr std::array<uint8_t, 256> kBitLength = []
{
    std::array<uint8_t, 256> table{};
    for (uint32_t x = 1; x < 256; ++x) table[x] = static_cast<uint8_t>(table[x >> 1] + 1);
    return table;
}();

void advance(RuxBitstream* bs, size_t bits)
{
    bs->position += bits;
    bs->byteIndex = bs->position >> 3;
    bs->lastByteBit = static_cast<uint32_t>(bs->position & 7);
}

// A reader's advance: the position may pass the length only by marking the overrun.
void advanceRead(RuxBitstream* bs, size_t bits)
{
    advance(bs, bits);
    if (bs->position > bs->length * 8)
        bs->marks |= RUX_BITSTREAM_OVERRUN;
}

// The five bytes from the byte index as a 40-bit window, bytes at or past the length as 0.
[[gnu::noinline]] uint64_t window40Bounded(const RuxBitstream* bs)
{
    uint64_t window = 0;
    for (size_t i = 0; i < 5; ++i)
    {
        const size_t at = bs->byteIndex + i;
        window = (window << 8) | (at < bs->length ? bs->data[at] : 0u);
    }
    return window;
}

// The bits of the current byte before lastByteBit.
uint32_t keptBits(const RuxBitstream* bs)
{
    return bs->data[bs->byteIndex] & ((0xFF00u >> bs->lastByteBit) & 0xFFu);
}

// M of ue(v) for a 32-bit v < 0xFFFFFFFF: floor(log2(v + 1)).
uint32_t ueM32(uint32_t v)
{
    return 31u - static_cast<uint32_t>(__builtin_clz(v + 1));
}

uint32_t ueM16(uint16_t v)
{
    const uint32_t v1 = static_cast<uint32_t>(v) + 1;
    return v >= 256 ? kBitLength[v1 >> 9] + 8u : kBitLength[v1 >> 1];
}

uint32_t putUe(RuxBitstream* bs, uint32_t v, uint32_t m)
{
    RuxPutBits(bs, 0, m);
    RuxPutBits(bs, v + 1, m + 1);
    return 2 * m + 1;
}

// se(v) to the ue code number: 0 -> 0, v > 0 -> 2v - 1, v < 0 -> -2v.
uint32_t seToUe(int32_t v)
{
    return v > 0 ? 2u * static_cast<uint32_t>(v) - 1u : 2u * static_cast<uint32_t>(-v);
}

int32_t ueToSe(uint32_t k)
{
    const int64_t magnitude = (static_cast<int64_t>(k) + 1) / 2;
    return static_cast<int32_t>((k & 1) ? magnitude : -magnitude);
}

// ue(v) as a 64-bit code number. A prefix of 32 zero bits is no code of a 32-bit value: it is
// consumed, marked invalid and read as 0, so a run of zeros (or the zeros past the length) ends.
uint32_t readUe(RuxBitstream* bs, uint64_t* codeNum)
{
    const uint32_t word = RuxPeekBits(bs, 32);
    if (word == 0)
    {
        bs->marks |= RUX_BITSTREAM_INVALID;
        advanceRead(bs, 32);
        *codeNum = 0;
        return 32;
    }
    const uint32_t m = static_cast<uint32_t>(__builtin_clz(word));
    advanceRead(bs, m + 1);
    const uint64_t bits = m > 0 ? RuxGetBits(bs, m) : 0;
    *codeNum = ((uint64_t{1} << m) - 1) + bits;
    return 2 * m + 1;
}

// ue(v) kept in the width of T.
template <typename T>
uint32_t readUeAs(RuxBitstream* bs, T* value)
{
    uint64_t k;
    const uint32_t bits = readUe(bs, &k);
    *value = static_cast<T>(k);
    return bits;
}

// se(v) kept in the width of T.
template <typename T>
uint32_t readSeAs(RuxBitstream* bs, T* value)
{
    uint64_t k;
    const uint32_t bits = readUe(bs, &k);
    *value = static_cast<T>(ueToSe(static_cast<uint32_t>(k)));
    return bits;
}
}  // namespace

RuxBitstream* RuxBitstreamConstruct(RuxBitstream* bs, uint8_t* data, size_t size)
{
    bs->data = data;
    bs->capacity = size;
    bs->length = size;
    bs->position = 0;
    bs->byteIndex = 0;
    bs->lastByteBit = 0;
    bs->zeroRun = 0;
    bs->preventionMark = 0;
    bs->marks = 0;
    return bs;
}

void RuxBitstreamReset(RuxBitstream* bs)
{
    bs->length = 0;
    bs->position = 0;
    bs->byteIndex = 0;
    bs->lastByteBit = 0;
    bs->zeroRun = 0;
    bs->preventionMark = 0;
    bs->marks = 0;
}

bool RuxBitstreamHasBytes3(const RuxBitstream* bs)
{
    return bs->length > bs->byteIndex && bs->length - bs->byteIndex > 2;
}
bool RuxBitstreamHasBytes4(const RuxBitstream* bs)
{
    return bs->length > bs->byteIndex && bs->length - bs->byteIndex > 3;
}
bool RuxBitstreamHasBytes5(const RuxBitstream* bs)
{
    return bs->length > bs->byteIndex && bs->length - bs->byteIndex > 4;
}
bool RuxBitstreamAtEnd(const RuxBitstream* bs)
{
    return bs->byteIndex >= bs->length;
}

namespace
{
// A put of size bits at the current position that needs more bytes than the capacity holds
// advances without writing; answers whether the bytes fit.
bool fitsOrOverflow(RuxBitstream* bs, uint32_t size)
{
    const size_t needed = (bs->lastByteBit + size + 7) >> 3;
    if (bs->byteIndex + needed <= bs->capacity)
        return true;
    bs->marks |= RUX_BITSTREAM_OVERFLOW;
    advance(bs, size);
    return false;
}
}  // namespace

namespace
{
// The put of the last bytes before the capacity: only the bytes the bits reach. Kept out of line
// so the common put stays small enough to inline into the Exp-Golomb writers.
[[gnu::noinline]] uint32_t putBitsNearEnd(RuxBitstream* bs, uint32_t leading, uint32_t size)
{
    if (!fitsOrOverflow(bs, size))
        return size;
    const uint32_t lb = bs->lastByteBit;
    const size_t needed = (lb + size + 7) >> 3;
    if (needed == 0)
        return 0;
    const uint64_t window =
        (static_cast<uint64_t>(keptBits(bs)) << 32) | (static_cast<uint64_t>(leading) << (8 - lb));
    uint8_t* p = bs->data + bs->byteIndex;
    for (size_t i = 0; i < needed; ++i) p[i] = static_cast<uint8_t>(window >> (32 - 8 * i));
    advance(bs, size);
    return size;
}
}  // namespace

uint32_t RuxPutBits(RuxBitstream* bs, uint32_t value, uint32_t size)
{
    RUX_ASSERT(size <= RUX_CODEC_MAX_BITS);
    // The low size bits of value lead; the rest of the current byte reads zero afterwards.
    const uint32_t leading = size == 0 ? 0 : value << (32 - size);
    if (bs->byteIndex + 5 > bs->capacity) [[unlikely]]
        return putBitsNearEnd(bs, leading, size);
    // Room for the whole window: rewrite five bytes.
    const uint32_t lb = bs->lastByteBit;
    const uint32_t word = (keptBits(bs) << 24) | (leading >> lb);
    uint8_t* p = bs->data + bs->byteIndex;
    p[0] = static_cast<uint8_t>(word >> 24);
    p[1] = static_cast<uint8_t>(word >> 16);
    p[2] = static_cast<uint8_t>(word >> 8);
    p[3] = static_cast<uint8_t>(word);
    p[4] = static_cast<uint8_t>(leading << (8 - lb));
    advance(bs, size);
    return size;
}

uint32_t RuxPutOneBit(RuxBitstream* bs, uint32_t value, uint32_t size)
{
    RUX_ASSERT(size <= 1);
    if (size == 0)
        return 0;
    if (bs->byteIndex >= bs->capacity) [[unlikely]]
        return putBitsNearEnd(bs, value << 31, 1);
    bs->data[bs->byteIndex] =
        static_cast<uint8_t>(keptBits(bs) | ((value & 1u) << (7 - bs->lastByteBit)));
    advance(bs, 1);
    return 1;
}

uint32_t RuxPutAlignBits(RuxBitstream* bs, uint32_t align, bool ones)
{
    RUX_ASSERT(align <= RUX_CODEC_MAX_BITS);
    RUX_ASSERT(align >= 1);
    const uint32_t n = align - static_cast<uint32_t>(bs->position % align);
    if (n >= align)
        return 0;
    return RuxPutBits(bs, ones ? (1u << n) - 1 : 0u, n);
}

uint32_t RuxPutTrailingBits(RuxBitstream* bs)
{
    const uint32_t stop = RuxPutOneBit(bs, 1, 1);
    return stop + RuxPutAlignBits(bs, 8, false);
}

uint32_t RuxPutUe8(RuxBitstream* bs, uint8_t value)
{
    return putUe(bs, value, ueM16(value));
}
uint32_t RuxPutUe16(RuxBitstream* bs, uint16_t value)
{
    return putUe(bs, value, ueM16(value));
}

uint32_t RuxPutUe32(RuxBitstream* bs, uint32_t val)
{
    RUX_ASSERT(val < 0xFFFFFFFF);
    return putUe(bs, val, ueM32(val));
}

uint32_t RuxPutSe8(RuxBitstream* bs, int8_t value)
{
    const uint32_t k = seToUe(value);
    return putUe(bs, k, ueM32(k));
}

uint32_t RuxPutSe16(RuxBitstream* bs, int16_t value)
{
    const uint32_t k = seToUe(value);
    return putUe(bs, k, ueM32(k));
}

uint32_t RuxPutTe8(RuxBitstream* bs, uint8_t range, uint8_t val)
{
    if (range > 1)
        return RuxPutUe8(bs, val);
    RUX_ASSERT(val <= 1);
    return RuxPutOneBit(bs, 1u - val, 1);
}

uint32_t RuxUe8Bits(uint8_t value)
{
    return 2 * ueM16(value) + 1;
}
uint32_t RuxUe16Bits(uint16_t value)
{
    return 2 * ueM16(value) + 1;
}
uint32_t RuxSe8Bits(int8_t value)
{
    return value == 0 ? 1 : 2 * ueM32(seToUe(value)) + 1;
}
uint32_t RuxSe16Bits(int16_t value)
{
    return value == 0 ? 1 : 2 * ueM32(seToUe(value)) + 1;
}
uint32_t RuxTe8Bits(uint8_t range, uint8_t value)
{
    return range < 2 ? 1 : RuxUe8Bits(value);
}

uint32_t RuxPeekBits(const RuxBitstream* bs, uint32_t n)
{
    if (n == 0)
        return 0;
    const uint32_t lb = bs->lastByteBit;
    if (bs->byteIndex + 5 <= bs->length)
    {
        const uint8_t* p = bs->data + bs->byteIndex;
        uint32_t word = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                        (static_cast<uint32_t>(p[2]) << 8) | p[3];
        if (lb)
            word = (word << lb) | (p[4] >> (8 - lb));
        return word >> (32 - n);
    }
    const uint32_t word = static_cast<uint32_t>(window40Bounded(bs) >> (8 - lb));
    return word >> (32 - n);
}

uint32_t RuxPeek24Bits(const RuxBitstream* bs)
{
    return static_cast<uint32_t>(window40Bounded(bs) >> 16);
}

uint32_t RuxGetBits(RuxBitstream* bs, uint32_t n)
{
    const uint32_t value = RuxPeekBits(bs, n);
    advanceRead(bs, n);
    return value;
}

uint32_t RuxGetOneBit(RuxBitstream* bs)
{
    if (bs->byteIndex >= bs->length)
    {
        advanceRead(bs, 1);
        return 0;
    }
    const uint32_t bit = (bs->data[bs->byteIndex] >> (7 - bs->lastByteBit)) & 1u;
    advance(bs, 1);
    return bit;
}

uint32_t RuxSkipBits(RuxBitstream* bs, uint32_t n)
{
    advanceRead(bs, n);
    return n;
}

uint32_t RuxSkipBytes(RuxBitstream* bs, uint32_t n)
{
    advanceRead(bs, static_cast<size_t>(n) * 8);
    return 8 * n;
}

uint32_t RuxGetAlignBits(RuxBitstream* bs, uint32_t align)
{
    const uint32_t r = static_cast<uint32_t>(bs->position % align);
    const uint32_t n = r ? align - r : 0;
    advanceRead(bs, n);
    return n;
}

uint32_t RuxGetUe8(RuxBitstream* bs, uint8_t* value)
{
    return readUeAs(bs, value);
}

uint32_t RuxGetUe16(RuxBitstream* bs, uint16_t* value)
{
    return readUeAs(bs, value);
}

uint32_t RuxGetUe32(RuxBitstream* bs, uint32_t* value)
{
    return readUeAs(bs, value);
}

uint32_t RuxGetSe8(RuxBitstream* bs, int8_t* value)
{
    return readSeAs(bs, value);
}

uint32_t RuxGetSe16(RuxBitstream* bs, int16_t* value)
{
    return readSeAs(bs, value);
}

uint32_t RuxGetSe32(RuxBitstream* bs, int32_t* value)
{
    return readSeAs(bs, value);
}

uint32_t RuxGetTe8(RuxBitstream* bs, uint8_t range, uint8_t* value)
{
    if (range > 1)
        return RuxGetUe8(bs, value);
    *value = static_cast<uint8_t>(1u - RuxGetOneBit(bs));
    return 1;
}

uint32_t RuxGetTrailingBits(RuxBitstream* bs)
{
    RuxGetOneBit(bs);
    return 1 + RuxGetAlignBits(bs, 8);
}

bool RuxMoreRbspData(const RuxBitstream* bs)
{
    if (bs->byteIndex >= bs->length)
        return false;
    const uint32_t byte = bs->data[bs->byteIndex];
    const uint32_t shift = 7 - bs->lastByteBit;
    if (((byte >> shift) & 1) == 0)
        return true;
    const bool restZero = (byte & ((1u << shift) - 1)) == 0;
    return !(restZero && bs->byteIndex + 1 == bs->length);
}
