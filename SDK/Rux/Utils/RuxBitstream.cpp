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

// Counts the zero bits before the first 1 and consumes them and the 1.
uint32_t readLeadingZeros(RuxBitstream* bs)
{
    uint32_t zeros = 0;
    for (;;)
    {
        const uint32_t word = RuxPeekBits(bs, 32);
        if (word != 0)
        {
            const uint32_t z = static_cast<uint32_t>(__builtin_clz(word));
            advance(bs, z + 1);
            return zeros + z;
        }
        zeros += 32;
        advance(bs, 32);
    }
}

// ue(v) as a 64-bit code number; M above 32 (malformed input) keeps the last 32 value bits.
uint32_t readUe(RuxBitstream* bs, uint64_t* codeNum)
{
    const uint32_t m = readLeadingZeros(bs);
    uint64_t bits = 0;
    if (m > 32)
    {
        advance(bs, m - 32);
        bits = RuxGetBits(bs, 32);
    }
    else if (m > 0)
    {
        bits = RuxGetBits(bs, m);
    }
    *codeNum = (m >= 64 ? ~uint64_t{0} : (uint64_t{1} << m) - 1) + bits;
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
    bs->reserved32 = 0;
    bs->reserved64 = 0;
    return bs;
}

void RuxBitstreamReset(RuxBitstream* bs)
{
    bs->length = 0;
    bs->position = 0;
    bs->byteIndex = 0;
    bs->lastByteBit = 0;
    bs->reserved32 = 0;
    bs->reserved64 = 0;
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

uint32_t RuxPutBits(RuxBitstream* bs, uint32_t value, uint32_t size)
{
    RUX_ASSERT(size <= RUX_CODEC_MAX_BITS);
    // The low size bits of value lead; the rest of the current byte and the next four bytes are
    // rewritten, so the bits after the new position read zero. A size of 0 writes no value bits.
    const uint32_t leading = size == 0 ? 0 : value << (32 - size);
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
    const uint8_t* p = bs->data + bs->byteIndex;
    const uint32_t lb = bs->lastByteBit;
    uint32_t word = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                    (static_cast<uint32_t>(p[2]) << 8) | p[3];
    if (lb)
        word = (word << lb) | (p[4] >> (8 - lb));
    return word >> (32 - n);
}

uint32_t RuxPeek24Bits(const RuxBitstream* bs)
{
    const uint8_t* p = bs->data + bs->byteIndex;
    return (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
}

uint32_t RuxGetBits(RuxBitstream* bs, uint32_t n)
{
    const uint32_t value = RuxPeekBits(bs, n);
    advance(bs, n);
    return value;
}

uint32_t RuxGetOneBit(RuxBitstream* bs)
{
    return RuxGetBits(bs, 1);
}

uint32_t RuxSkipBits(RuxBitstream* bs, uint32_t n)
{
    advance(bs, n);
    return n;
}

uint32_t RuxSkipBytes(RuxBitstream* bs, uint32_t n)
{
    advance(bs, static_cast<size_t>(n) * 8);
    return 8 * n;
}

uint32_t RuxGetAlignBits(RuxBitstream* bs, uint32_t align)
{
    const uint32_t r = static_cast<uint32_t>(bs->position % align);
    const uint32_t n = r ? align - r : 0;
    advance(bs, n);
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
