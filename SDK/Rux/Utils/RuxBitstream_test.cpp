/*
 * Checks the bit stream against expected codes from a slow coder that works on strings of '0' and
 * '1', so both sides can be compared bit by bit. Fixed tables pin the edge cases: reads past the
 * length, puts past the capacity, the marks, alignment and the longest codes. A random test then
 * writes mixed fields through the bit stream and the string coder together and reads them back
 * through both. Most round trips share one pattern: write into a buffer, construct again over the
 * same bytes to return to position 0 with the full length readable, then read in the order of
 * writing.
 */
#include "RuxBitstream.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace
{
// ---- Reference coder, written from ITU-T H.264 clause 9.1 on strings of '0'/'1' ----
// 9.1: codeNum = 2^leadingZeroBits - 1 + read_bits(leadingZeroBits); the code is leadingZeroBits
// zeros, a 1, then leadingZeroBits bits of codeNum + 1 - 2^leadingZeroBits.
std::string refBits(uint64_t value, int count)
{
    // A count of 0 gives an empty string, which refUe relies on for codeNum 0, whose code is the
    // lone 1 bit with no suffix.
    std::string s;
    for (int i = count - 1; i >= 0; --i) s += ((value >> i) & 1) ? '1' : '0';
    return s;
}

std::string refUe(uint64_t codeNum)
{
    // Finds the largest M with 2^M <= codeNum + 1. For codeNum 3 the sum is 4, so M = 2, the
    // suffix is 4 - 4 = 0 in two bits, and the result is "00100". The 64-bit arithmetic keeps
    // codeNum + 1 and the shift from wrapping at the top of the 32-bit range.
    int leadingZeroBits = 0;
    while ((uint64_t{1} << (leadingZeroBits + 1)) <= codeNum + 1) ++leadingZeroBits;
    const uint64_t suffix = codeNum + 1 - (uint64_t{1} << leadingZeroBits);
    return std::string(leadingZeroBits, '0') + "1" + refBits(suffix, leadingZeroBits);
}

// 9.1.1, Table 9-3: codeNum k maps to (-1)^(k+1) * Ceil(k / 2); so v > 0 has k = 2v - 1, v <= 0
// has k = -2v.
std::string refSe(int64_t v)
{
    // Both branches give a non-negative number, so the conversion to refUe's unsigned parameter is
    // exact: -300 becomes 600 and 300 becomes 599. The 64-bit type leaves room for the doubling.
    return refUe(v > 0 ? 2 * v - 1 : -2 * v);
}

// Reads the reference string back with the same clause 9.1 rules, moving pos forward as it goes.
// It has no notion of missing bits, so it suits complete strings of codes and not the overrun
// cases.
struct RefReader
{
    // A reference and not a copy: the string must outlive the reader and stay unchanged while it
    // is in use.
    const std::string& bits;
    size_t pos = 0;
    uint64_t readBits(int n)
    {
        uint64_t v = 0;
        // at() throws at the end of the string, so a reader that lost its place stops the test
        // instead of reading stray characters.
        for (int i = 0; i < n; ++i) v = (v << 1) | (bits.at(pos++) == '1');
        return v;
    }
    uint64_t ue()
    {
        // Starts at -1 because the increment also runs for the terminating 1 bit. Over "00100" the
        // count goes 0, 1, 2, and the value is 4 - 1 + 0 = 3.
        int leadingZeroBits = -1;
        for (uint64_t b = 0; !b; ++leadingZeroBits) b = readBits(1);
        return (uint64_t{1} << leadingZeroBits) - 1 + readBits(leadingZeroBits);
    }
    int64_t se()
    {
        const uint64_t k = ue();
        // Rounds up, so k = 1 and k = 2 both have magnitude 1, with the signs + and -
        // respectively; k = 0 gives 0 through the even branch.
        const int64_t magnitude = static_cast<int64_t>((k + 1) / 2);
        return (k % 2) ? magnitude : -magnitude;
    }
};

std::vector<uint8_t> pack(const std::string& bits)
{
    // The size rounds up to whole bytes and the unused low bits of the last byte stay 0, which is
    // also how a put leaves its last byte.
    std::vector<uint8_t> bytes((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == '1')
            bytes[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    return bytes;
}

// The written bits of a stream as a '0'/'1' string.
std::string written(const RuxBitstream& bs)
{
    std::string s;
    // Reads bytes up to the position, so it may be used only on a stream that has not overflowed:
    // an overflowing put still advances the position, and the index would then run past the
    // buffer.
    for (size_t i = 0; i < bs.position; ++i) s += ((bs.data[i / 8] >> (7 - i % 8)) & 1) ? '1' : '0';
    return s;
}

// Keeps a buffer and a bit stream over it together. The bit stream holds a raw pointer into the
// vector, so the buffer must not be resized while it is in use, and a copied Stream would still
// point at the first one's bytes.
struct Stream
{
    std::vector<uint8_t> buffer;
    RuxBitstream bs{};
    explicit Stream(size_t size = 64, uint8_t fill = 0) : buffer(size, fill)
    {
        RuxBitstreamConstruct(&bs, buffer.data(), buffer.size());
    }
};

TEST(Bitstream, ConstructAndReset)
{
    Stream s(16);
    EXPECT_EQ(s.bs.capacity, 16u);
    EXPECT_EQ(s.bs.length, 16u);
    EXPECT_EQ(s.bs.position, 0u);
    // Moves to position 11, that is byte index 1 and bit 3, so the zeros expected after the reset
    // prove that it changed something. The capacity survives a reset while the length drops to 0.
    RuxPutBits(&s.bs, 5, 11);
    RuxBitstreamReset(&s.bs);
    EXPECT_EQ(s.bs.length, 0u);
    EXPECT_EQ(s.bs.position, 0u);
    EXPECT_EQ(s.bs.byteIndex, 0u);
    EXPECT_EQ(s.bs.lastByteBit, 0u);
    EXPECT_EQ(s.bs.capacity, 16u);
    EXPECT_EQ(s.bs.zeroRun, 0u);
    EXPECT_EQ(s.bs.preventionMark, 0u);
    EXPECT_EQ(s.bs.marks, 0u);
}

// Each read case runs over a heap block of exactly `length` bytes, so AddressSanitizer reports
// any byte touched at or past the length.
TEST(Bitstream, ReadsStayInsideTheLengthAndMarkTheOverrun)
{
    // Each row gives the bytes, one read through a lambda, and the expected result, bit position
    // and marks afterwards. The lambdas capture nothing, which is what lets them convert to plain
    // function pointers.
    const struct
    {
        const char* name;
        std::vector<uint8_t> bytes;
        uint32_t (*read)(RuxBitstream*);
        uint32_t value;
        size_t position;
        uint32_t marks;
    } rows[] = {
        {"32 bits over 3 bytes read the missing byte as 0",
         {0x12, 0x34, 0x56},
         [](RuxBitstream* b) { return RuxGetBits(b, 32); },
         0x12345600u,
         32,
         RUX_BITSTREAM_OVERRUN},
        {"24 bits over 3 bytes end exactly at the length",
         {0x12, 0x34, 0x56},
         [](RuxBitstream* b) { return RuxGetBits(b, 24); },
         0x123456u,
         24,
         0},
        {"a peek past the length moves nothing and marks nothing",
         {0xFF},
         [](RuxBitstream* b) { return RuxPeekBits(b, 16); },
         0xFF00u,
         0,
         0},
        {"the 24-bit look at a start code reads missing bytes as 0",
         {0x00, 0x01},
         [](RuxBitstream* b) { return RuxPeek24Bits(b); },
         0x000100u,
         0,
         0},
        {"one bit of an empty stream",
         {},
         [](RuxBitstream* b) { return RuxGetOneBit(b); },
         0u,
         1,
         RUX_BITSTREAM_OVERRUN},
        {"ue(v) whose value bits run past the length",
         {0x02},  // 0000001 then the missing suffix reads as zeros: codeNum 63 + 0
         [](RuxBitstream* b)
         {
             // The prefix is six zeros and a 1, so six suffix bits follow, of which one is present
             // and five are missing. The position ends at 6 + 1 + 6 = 13, five bits past the
             // length of 8.
             uint8_t v = 0;
             RuxGetUe8(b, &v);
             return uint32_t{v};
         },
         63u,
         13,
         RUX_BITSTREAM_OVERRUN},
        {"ue(v) of 32 zero bits is invalid and reads as 0",
         {0, 0, 0, 0, 0x80},
         [](RuxBitstream* b)
         {
             // Starts at 7 so that the 0 expected afterwards must have been stored by the reader.
             // The stream has 40 bits and 32 are consumed, hence the invalid mark without an
             // overrun.
             uint32_t v = 7;
             EXPECT_EQ(RuxGetUe32(b, &v), 32u);
             return v;
         },
         0u,
         32,
         RUX_BITSTREAM_INVALID},
        {"ue(v) over zeros past the length ends",
         {0x00},
         [](RuxBitstream* b)
         {
             // Eight real zero bits and 24 missing ones make up the 32 zeros that end the search,
             // so both marks are set. Without that limit the zeros supplied past the length would
             // never yield a 1 bit.
             int32_t v = 7;
             RuxGetSe32(b, &v);
             return static_cast<uint32_t>(v);
         },
         0u,
         32,
         RUX_BITSTREAM_OVERRUN | RUX_BITSTREAM_INVALID},
        {"a skip past the length",
         {0xAA, 0xBB},
         [](RuxBitstream* b) { return RuxSkipBytes(b, 3); },
         24u,
         24,
         RUX_BITSTREAM_OVERRUN},
        {"an alignment that ends at the length is no overrun",
         {0xAA},
         [](RuxBitstream* b)
         {
             // 3 + 5 = 8 bits is exactly the length of one byte. The mark is for moving past the
             // length, not for reaching it.
             RuxSkipBits(b, 3);
             return RuxGetAlignBits(b, 8);
         },
         5u,
         8,
         0},
    };
    for (const auto& row : rows)
    {
        std::vector<uint8_t> block(row.bytes);
        RuxBitstream bs;
        // data() of an empty vector may or may not be null, so null is passed explicitly; the
        // empty row thus also shows that a read at length 0 does not touch the pointer.
        RuxBitstreamConstruct(&bs, block.empty() ? nullptr : block.data(), block.size());
        EXPECT_EQ(row.read(&bs), row.value) << row.name;
        EXPECT_EQ(bs.position, row.position) << row.name;
        EXPECT_EQ(bs.marks, row.marks) << row.name;
    }
}

TEST(Bitstream, MarksAreStickyUntilConstructionOrReset)
{
    std::vector<uint8_t> block{0x80};
    RuxBitstream bs;
    RuxBitstreamConstruct(&bs, block.data(), block.size());
    // Nine bits from an eight-bit stream raise the mark that the next construction has to clear.
    RuxGetBits(&bs, 9);
    EXPECT_EQ(bs.marks, RUX_BITSTREAM_OVERRUN);
    RuxBitstreamConstruct(&bs, block.data(), block.size());
    EXPECT_EQ(RuxGetOneBit(&bs), 1u);
    EXPECT_EQ(bs.marks, 0u);
    // One bit was already read, so skipping 8 reaches position 9 and raises the overrun again.
    // This gives the reset below a mark to clear.
    RuxSkipBits(&bs, 8);
    RuxBitstreamReset(&bs);
    EXPECT_EQ(bs.marks, 0u);
}

// Writers over a block of exactly the capacity, with a guard byte behind it inside a larger
// vector that the bit stream is not told about.
TEST(Bitstream, PutsStayInsideTheCapacity)
{
    // A value with both ones and zeros, so a byte that was wrongly zeroed or filled with ones
    // differs from an untouched one.
    constexpr uint8_t kGuard = 0xA5;
    // The overflow rows show that a failing put is all or nothing. With 4 bytes, one bit and then
    // 32 need 33 bits: the first put stores 0x80, the second leaves the other three bytes at the
    // guard value. In the row with 17 bits over 2 bytes nothing is written at all, and the one-bit
    // put after it fails too. In the row with ue(254), 255 takes 8 bits after 7 zeros, and the
    // extra 0 bit completes 01 FE.
    const struct
    {
        const char* name;
        size_t capacity;
        uint32_t (*put)(RuxBitstream*);
        std::vector<uint8_t> bytes;  // the capacity's bytes afterwards
        uint32_t marks;
    } rows[] = {
        {"24 bits fill 3 bytes exactly",
         3,
         [](RuxBitstream* b) { return RuxPutBits(b, 0xABCDEF, 24); },
         {0xAB, 0xCD, 0xEF},
         0},
        {"a 32-bit field after 1 bit needs 5 bytes of 4",
         4,
         [](RuxBitstream* b) { return RuxPutOneBit(b, 1, 1) + RuxPutBits(b, 0xFFFFFFFF, 32); },
         {0x80, kGuard, kGuard, kGuard},
         RUX_BITSTREAM_OVERFLOW},
        {"the last bit of the capacity, then one more",
         1,
         [](RuxBitstream* b)
         { return RuxPutBits(b, 0x7F, 7) + RuxPutOneBit(b, 1, 1) + RuxPutOneBit(b, 1, 1); },
         {0xFF},
         RUX_BITSTREAM_OVERFLOW},
        {"an overflow stays: a later short put writes nothing",
         2,
         [](RuxBitstream* b) { return RuxPutBits(b, 0x1FFFF, 17) + RuxPutOneBit(b, 1, 1); },
         {kGuard, kGuard},
         RUX_BITSTREAM_OVERFLOW},
        {"ue(v) that fits to the last bit",
         2,
         [](RuxBitstream* b) { return RuxPutUe16(b, 254) + RuxPutBits(b, 0, 1); },  // 15 + 1 bits
         {0x01, 0xFE},
         0},
        {"trailing bits into a full buffer",
         1,
         [](RuxBitstream* b) { return RuxPutBits(b, 0, 8) + RuxPutTrailingBits(b); },
         {0x00},
         RUX_BITSTREAM_OVERFLOW},
    };
    for (const auto& row : rows)
    {
        // One byte more than the bit stream is told about: the last byte shows a put that goes too
        // far without the test itself leaving the block.
        std::vector<uint8_t> block(row.capacity + 1, kGuard);
        RuxBitstream bs;
        RuxBitstreamConstruct(&bs, block.data(), row.capacity);
        const uint32_t bits = row.put(&bs);
        // Each lambda sums the answers of its puts. The sum must equal the position even in the
        // overflow rows, because a put that fails still counts and advances.
        EXPECT_EQ(bits, bs.position) << row.name << ": counts are those of the whole unit";
        EXPECT_EQ(bs.marks, row.marks) << row.name;
        EXPECT_EQ(std::vector<uint8_t>(block.begin(), block.end() - 1), row.bytes) << row.name;
        EXPECT_EQ(block.back(), kGuard) << row.name;
    }
}

TEST(Bitstream, FieldsThenTrailingBitsGiveA00180)
{
    Stream s;
    // 101 and then 0000000000001 make the 16 bits A0 01. The position is then on a byte boundary,
    // so the trailing bits take a whole byte: a 1 and seven zeros, 0x80.
    EXPECT_EQ(RuxPutBits(&s.bs, 0x5, 3), 3u);
    EXPECT_EQ(RuxPutBits(&s.bs, 1, 13), 13u);
    EXPECT_EQ(RuxPutTrailingBits(&s.bs), 8u);
    EXPECT_EQ(s.bs.position, 24u);
    EXPECT_EQ(s.buffer[0], 0xA0);
    EXPECT_EQ(s.buffer[1], 0x01);
    EXPECT_EQ(s.buffer[2], 0x80);
    EXPECT_EQ(s.buffer[3], 0x00);
}

TEST(Bitstream, PutLeavesTheBitsAfterThePositionZero)
{
    // Filled with ones so that each byte zeroed by a put is visible; over a zero buffer these
    // checks would pass without proving anything.
    Stream s(16, 0xFF);
    RuxPutBits(&s.bs, 0x3, 2);
    EXPECT_EQ(s.buffer[0], 0xC0);
    for (int i = 1; i < 5; ++i) EXPECT_EQ(s.buffer[i], 0x00) << i;
    EXPECT_EQ(s.buffer[5], 0xFF);  // five bytes from the byte index are written
    // Starts at bit 2 and ends at position 34, so the field spans five bytes and leaves two bits
    // in byte 4, 0xC0. The one-bit put then turns that into 0xE0, and the put of size 0 moves
    // nothing.
    RuxPutBits(&s.bs, 0xFFFFFFFF, 32);
    EXPECT_EQ(written(s.bs), "11" + std::string(32, '1'));
    EXPECT_EQ(s.buffer[4], 0xC0);
    RuxPutOneBit(&s.bs, 1, 1);
    RuxPutOneBit(&s.bs, 0, 0);
    EXPECT_EQ(s.bs.position, 35u);
    EXPECT_EQ(s.buffer[4], 0xE0);
}

TEST(Bitstream, UeSeTeCodesFromThePart)
{
    const struct
    {
        const char* name;
        uint32_t (*put)(RuxBitstream*);
        // Null where the code is too long to write out; the expected string then comes from the
        // reference coder.
        const char* bits;
    } rows[] = {
        {"ue 0", [](RuxBitstream* b) { return RuxPutUe8(b, 0); }, "1"},
        {"ue 1", [](RuxBitstream* b) { return RuxPutUe8(b, 1); }, "010"},
        {"ue 2", [](RuxBitstream* b) { return RuxPutUe8(b, 2); }, "011"},
        {"ue 3", [](RuxBitstream* b) { return RuxPutUe8(b, 3); }, "00100"},
        {"ue 255", [](RuxBitstream* b) { return RuxPutUe8(b, 255); }, "00000000100000000"},
        {"se 1", [](RuxBitstream* b) { return RuxPutSe8(b, 1); }, "010"},
        {"se -1", [](RuxBitstream* b) { return RuxPutSe8(b, -1); }, "011"},
        {"se 0", [](RuxBitstream* b) { return RuxPutSe8(b, 0); }, "1"},
        {"te range 1 value 1", [](RuxBitstream* b) { return RuxPutTe8(b, 1, 1); }, "0"},
        {"te range 1 value 0", [](RuxBitstream* b) { return RuxPutTe8(b, 1, 0); }, "1"},
        {"te range 0 value 1", [](RuxBitstream* b) { return RuxPutTe8(b, 0, 1); }, "0"},
        {"te range 2 value 2", [](RuxBitstream* b) { return RuxPutTe8(b, 2, 2); }, "011"},
        {"ue16 65535", [](RuxBitstream* b) { return RuxPutUe16(b, 65535); },
         "0000000000000000"
         "10000000000000000"},
        {"se16 -32767", [](RuxBitstream* b) { return RuxPutSe16(b, -32767); }, nullptr},
        {"ue32 max", [](RuxBitstream* b) { return RuxPutUe32(b, 0xFFFFFFFE); }, nullptr},
    };
    for (const auto& row : rows)
    {
        Stream s;
        const uint32_t n = row.put(&s.bs);
        // Null rows are told apart by name, and one that is not "ue32 max" is compared with the
        // code of -32767. Another null row therefore needs its own branch here.
        const std::string expected = row.bits                              ? row.bits
                                     : std::string(row.name) == "ue32 max" ? refUe(0xFFFFFFFE)
                                                                           : refSe(-32767);
        EXPECT_EQ(written(s.bs), expected) << row.name;
        EXPECT_EQ(n, expected.size()) << row.name;
    }
}

TEST(Bitstream, CodeLengths)
{
    EXPECT_EQ(RuxUe8Bits(0), 1u);
    // 255 + 1 = 256 = 2^8, so the code has 8 zeros, a 1 and 8 more bits, 17 in all.
    EXPECT_EQ(RuxUe8Bits(255), 17u);
    EXPECT_EQ(RuxSe8Bits(0), 1u);
    EXPECT_EQ(RuxSe8Bits(-1), 3u);
    EXPECT_EQ(RuxTe8Bits(1, 0), 1u);
    EXPECT_EQ(RuxTe8Bits(5, 3), 5u);
    // The counter is wider than the argument on purpose: a 16-bit counter would wrap from 65535 to
    // 0 and the loop would not end.
    for (uint32_t v = 0; v <= 0xFFFF; ++v)
        ASSERT_EQ(RuxUe16Bits(static_cast<uint16_t>(v)), refUe(v).size()) << v;
    // Starts at -32767 because se(v) is not defined here for -32768, whose ue number 65536 no
    // longer fits 16 bits. The 8-bit loop leaves out -128 for the same reason.
    for (int32_t v = -32767; v <= 32767; ++v)
        ASSERT_EQ(RuxSe16Bits(static_cast<int16_t>(v)), refSe(v).size()) << v;
    for (int32_t v = -127; v <= 127; ++v)
        ASSERT_EQ(RuxSe8Bits(static_cast<int8_t>(v)), refSe(v).size()) << v;
}

TEST(Bitstream, AlignBits)
{
    Stream s;
    RuxPutBits(&s.bs, 0xAB, 8);
    // At an aligned position n is 8 - 0 = 8, which is not below align, so nothing is written
    // rather than a full byte of ones.
    EXPECT_EQ(RuxPutAlignBits(&s.bs, 8, true), 0u);
    EXPECT_EQ(s.bs.position, 8u);
    RuxPutOneBit(&s.bs, 0, 1);
    EXPECT_EQ(RuxPutAlignBits(&s.bs, 8, true), 7u);
    EXPECT_EQ(s.bs.position, 16u);
    // The 0 bit followed by seven ones of alignment.
    EXPECT_EQ(s.buffer[1], 0x7F);
    // Alignment counts from the start of the stream and may span bytes: 32 - 16 % 32 = 16 zero
    // bits.
    EXPECT_EQ(RuxPutAlignBits(&s.bs, 32, false), 16u);
    EXPECT_EQ(s.bs.position, 32u);

    RuxBitstreamConstruct(&s.bs, s.buffer.data(), s.buffer.size());
    EXPECT_EQ(RuxGetAlignBits(&s.bs, 8), 0u);
    RuxSkipBits(&s.bs, 3);
    EXPECT_EQ(RuxGetAlignBits(&s.bs, 8), 5u);
    EXPECT_EQ(s.bs.position, 8u);
}

TEST(Bitstream, ReaderBasics)
{
    Stream s;
    const uint8_t bytes[] = {0xA0, 0x01, 0x80, 0x12, 0x34, 0x56};
    std::copy(std::begin(bytes), std::end(bytes), s.buffer.begin());
    // A peek leaves the position alone, so the get of 3 bits below must answer the same 5.
    EXPECT_EQ(RuxPeekBits(&s.bs, 3), 5u);
    EXPECT_EQ(RuxPeek24Bits(&s.bs), 0xA00180u);
    EXPECT_EQ(RuxGetBits(&s.bs, 3), 5u);
    EXPECT_EQ(RuxPeek24Bits(&s.bs), 0xA00180u);  // ignores the bit offset
    EXPECT_EQ(RuxGetBits(&s.bs, 13), 1u);
    // Position 16 is aligned, so the call consumes the whole byte 0x80 and not zero bits.
    EXPECT_EQ(RuxGetTrailingBits(&s.bs), 8u);
    EXPECT_EQ(s.bs.position, 24u);
    EXPECT_EQ(RuxSkipBits(&s.bs, 4), 4u);
    // From position 28 the field takes the low half of 0x12, then 34 56, then zeros from the rest
    // of the buffer, giving 2 3 4 5 6 0 0 0 in hexadecimal digits.
    EXPECT_EQ(RuxPeekBits(&s.bs, 32), 0x23456000u);
    EXPECT_EQ(RuxPeekBits(&s.bs, 0), 0u);
    EXPECT_EQ(RuxGetOneBit(&s.bs), 0u);
    // One bit was read from position 28, so three remain up to the boundary at 32.
    EXPECT_EQ(RuxGetTrailingBits(&s.bs), 3u);
    EXPECT_EQ(RuxSkipBytes(&s.bs, 2), 16u);
    EXPECT_EQ(s.bs.position, 48u);
}

TEST(Bitstream, GetUe32Of65536Takes33Bits)
{
    Stream s;
    // Builds the code by hand, independently of RuxPutUe32: 65537 = 2^16 + 1, so 16 zeros, a 1,
    // and the suffix 1 in 16 bits. At 33 bits it is the shortest code length that no longer fits a
    // 32-bit field.
    RuxPutBits(&s.bs, 0, 16);
    RuxPutOneBit(&s.bs, 1, 1);
    RuxPutBits(&s.bs, 1, 16);
    RuxBitstreamConstruct(&s.bs, s.buffer.data(), s.buffer.size());
    uint32_t v = 0;
    EXPECT_EQ(RuxGetUe32(&s.bs, &v), 33u);
    EXPECT_EQ(v, 65536u);
}

TEST(Bitstream, GetUe32ReadsEveryLengthUpTo31)
{
    for (uint32_t m = 0; m <= 31; ++m)
    {
        // m = 31 is separate because shifting a 32-bit value by 32 is undefined. The formula sets
        // all suffix bits: m = 2 gives 6, coded as 00111. At m = 31 the value is the largest that
        // RuxPutUe32 accepts.
        const uint32_t value = (m == 31 ? 0xFFFFFFFEu : (1u << (m + 1)) - 2);  // largest with M = m
        Stream s;
        RuxPutBits(&s.bs, 0x1F, 5);  // unaligned start
        RuxPutUe32(&s.bs, value);
        RuxBitstreamConstruct(&s.bs, s.buffer.data(), s.buffer.size());
        RuxSkipBits(&s.bs, 5);
        uint32_t v = 0;
        EXPECT_EQ(RuxGetUe32(&s.bs, &v), 2 * m + 1) << m;
        EXPECT_EQ(v, value) << m;
    }
}

TEST(Bitstream, GetSeAndTe)
{
    Stream s;
    // The codes carry neither type nor length, so the reads below must follow the same order, and
    // te(v) needs the same range on both sides to choose between the single bit and ue(v).
    RuxPutSe16(&s.bs, -300);
    RuxPutSe8(&s.bs, 127);
    RuxPutTe8(&s.bs, 1, 1);
    RuxPutTe8(&s.bs, 9, 4);
    RuxPutSe16(&s.bs, 0);
    RuxBitstreamConstruct(&s.bs, s.buffer.data(), s.buffer.size());
    int16_t a = 0;
    int8_t b = 0;
    uint8_t t = 9;
    int32_t c = 5;
    // -300 maps to ue 600; 601 lies between 2^9 and 2^10, so both sides must answer 19 bits.
    EXPECT_EQ(RuxGetSe16(&s.bs, &a), RuxSe16Bits(-300));
    EXPECT_EQ(a, -300);
    EXPECT_EQ(RuxGetSe8(&s.bs, &b), RuxSe8Bits(127));
    EXPECT_EQ(b, 127);
    EXPECT_EQ(RuxGetTe8(&s.bs, 1, &t), 1u);
    EXPECT_EQ(t, 1);
    EXPECT_EQ(RuxGetTe8(&s.bs, 9, &t), RuxTe8Bits(9, 4));
    EXPECT_EQ(t, 4);
    // Written by the 16-bit writer and read by the 32-bit reader: the width limits the value range
    // but does not change the code. c starts at 5 so that a 0 must come from the reader.
    EXPECT_EQ(RuxGetSe32(&s.bs, &c), 1u);
    EXPECT_EQ(c, 0);
}

// ue/se round trip over random values against the reference coder: the bytes written must equal
// the reference's packed bits, and both readers must read the values back.
TEST(Bitstream, RandomExpGolombMatchesTheReferenceCoder)
{
    // A fixed seed makes each run use the same sequence, so the round number in a failure message
    // is enough to find the case again.
    std::mt19937 rng(20240611);
    for (int round = 0; round < 200; ++round)
    {
        // The number of kinds is repeated as the modulus 7 where a kind is drawn; a new kind needs
        // that modulus changed and a case in both switches.
        enum Kind
        {
            kUe8,
            kUe16,
            kUe32,
            kSe8,
            kSe16,
            kFixed,
            kOneBit
        };
        struct Item
        {
            Kind kind;
            int64_t value;
            // Field width in bits, used by kFixed alone; the other kinds leave it 0.
            uint32_t size;
        };
        std::vector<Item> items;
        std::string ref;
        // Large enough for the worst case: 60 items of at most 63 bits are 3780 bits, or 473
        // bytes, so no put overflows and written() stays inside the buffer.
        Stream s(1024);
        const int count = 1 + static_cast<int>(rng() % 60);
        for (int i = 0; i < count; ++i)
        {
            const Kind kind = static_cast<Kind>(rng() % 7);
            // Values skewed towards short codes, with full-range ones mixed in.
            const uint32_t r = rng();
            const uint32_t bits = 1 + rng() % 32;
            // Keeps the low 1 to 32 bits of r, so small values come up as often as large ones.
            // Width 32 is handled apart because the shift by 32 would be undefined.
            const uint32_t raw = bits == 32 ? r : r & ((1u << bits) - 1);
            Item item{kind, 0, 0};
            switch (kind)
            {
                case kUe8:
                    item.value = raw & 0xFF;
                    RuxPutUe8(&s.bs, static_cast<uint8_t>(item.value));
                    ref += refUe(item.value);
                    break;
                case kUe16:
                    item.value = raw & 0xFFFF;
                    RuxPutUe16(&s.bs, static_cast<uint16_t>(item.value));
                    ref += refUe(item.value);
                    break;
                case kUe32:
                    // The all-ones value breaks the precondition of RuxPutUe32, so it is replaced
                    // by the largest allowed one.
                    item.value = raw == 0xFFFFFFFF ? 0xFFFFFFFE : raw;
                    RuxPutUe32(&s.bs, static_cast<uint32_t>(item.value));
                    ref += refUe(item.value);
                    break;
                case kSe8:
                    // The remainder 0..254 moves to -127..127, which leaves out -128, a value
                    // se(v) is not defined for here. The 16-bit case does the same with 65535 and
                    // 32767.
                    item.value = static_cast<int64_t>(raw % 255) - 127;
                    RuxPutSe8(&s.bs, static_cast<int8_t>(item.value));
                    ref += refSe(item.value);
                    break;
                case kSe16:
                    item.value = static_cast<int64_t>(raw % 65535) - 32767;
                    RuxPutSe16(&s.bs, static_cast<int16_t>(item.value));
                    ref += refSe(item.value);
                    break;
                case kFixed:
                    // Covers 0 to 32 inclusive. Size 0 gives the mask 0, an expected value of 0
                    // and no bits in the reference string.
                    item.size = rng() % 33;
                    item.value = item.size == 32 ? r : (r & ((1u << item.size) - 1));
                    RuxPutBits(&s.bs, r, item.size);  // only the low size bits count
                    ref += refBits(static_cast<uint64_t>(item.value), static_cast<int>(item.size));
                    break;
                case kOneBit:
                    item.value = r & 1;
                    RuxPutOneBit(&s.bs, static_cast<uint32_t>(item.value), 1);
                    ref += refBits(static_cast<uint64_t>(item.value), 1);
                    break;
            }
            items.push_back(item);
        }
        ASSERT_EQ(written(s.bs), ref) << "round " << round;
        const std::vector<uint8_t> packed = pack(ref);
        // Compares whole bytes, so beyond the written bits it also requires the padding after the
        // last bit to be zero.
        ASSERT_TRUE(std::equal(packed.begin(), packed.end(), s.buffer.begin()))
            << "round " << round;

        RuxBitstreamConstruct(&s.bs, s.buffer.data(), s.buffer.size());
        // From here on ref must not be modified, since the reader refers to it.
        RefReader reader{ref};
        for (const Item& item : items)
        {
            int64_t got = 0;
            int64_t refGot = 0;
            switch (item.kind)
            {
                case kUe8:
                {
                    uint8_t v;
                    RuxGetUe8(&s.bs, &v);
                    got = v;
                    refGot = static_cast<int64_t>(reader.ue());
                    break;
                }
                case kUe16:
                {
                    uint16_t v;
                    RuxGetUe16(&s.bs, &v);
                    got = v;
                    refGot = static_cast<int64_t>(reader.ue());
                    break;
                }
                case kUe32:
                {
                    uint32_t v;
                    RuxGetUe32(&s.bs, &v);
                    got = v;
                    refGot = static_cast<int64_t>(reader.ue());
                    break;
                }
                case kSe8:
                {
                    int8_t v;
                    RuxGetSe8(&s.bs, &v);
                    got = v;
                    refGot = reader.se();
                    break;
                }
                case kSe16:
                {
                    int16_t v;
                    RuxGetSe16(&s.bs, &v);
                    got = v;
                    refGot = reader.se();
                    break;
                }
                case kFixed:
                    got = RuxGetBits(&s.bs, item.size);
                    refGot = static_cast<int64_t>(reader.readBits(static_cast<int>(item.size)));
                    break;
                case kOneBit:
                    got = RuxGetOneBit(&s.bs);
                    refGot = static_cast<int64_t>(reader.readBits(1));
                    break;
            }
            ASSERT_EQ(got, item.value) << "round " << round;
            // Checking the reference reader as well shows which side is wrong: a failure here
            // points at the test's own coder, one on the line before at the bit stream.
            ASSERT_EQ(refGot, item.value) << "round " << round;
        }
        // Equal values are not enough; the readers must also have consumed exactly the bits that
        // were written.
        ASSERT_EQ(s.bs.position, ref.size());
    }
}

TEST(Bitstream, MoreRbspData)
{
    // One array serves several streams: the start offset chooses the first byte and the size
    // decides which byte counts as the last.
    uint8_t bytes[8] = {0x00, 0x80, 0xC0, 0, 0, 0, 0, 0};
    RuxBitstream bs;
    // Last byte 0x80 at bit 0: only the stop bit remains.
    RuxBitstreamConstruct(&bs, bytes + 1, 1);
    EXPECT_FALSE(RuxMoreRbspData(&bs));
    // Last byte 0xC0 at bit 0: a 1 followed by another 1.
    RuxBitstreamConstruct(&bs, bytes + 2, 1);
    EXPECT_TRUE(RuxMoreRbspData(&bs));
    // 0x80 one byte before the last.
    RuxBitstreamConstruct(&bs, bytes + 1, 2);
    // The same 1 and zeros as in the first case, but another byte follows, so the 1 cannot be the
    // stop bit.
    EXPECT_TRUE(RuxMoreRbspData(&bs));
    // Next bit 0.
    RuxBitstreamConstruct(&bs, bytes, 2);
    EXPECT_TRUE(RuxMoreRbspData(&bs));
    // Inside the last byte: 0xC0 at bit 1 is the stop bit.
    RuxBitstreamConstruct(&bs, bytes + 2, 1);
    RuxSkipBits(&bs, 1);
    EXPECT_FALSE(RuxMoreRbspData(&bs));
    // At or past the length.
    RuxSkipBits(&bs, 7);
    EXPECT_FALSE(RuxMoreRbspData(&bs));
    EXPECT_TRUE(RuxBitstreamAtEnd(&bs));
}

TEST(Bitstream, RemainingBytes)
{
    uint8_t bytes[8] = {};
    RuxBitstream bs;
    RuxBitstreamConstruct(&bs, bytes, 5);
    EXPECT_TRUE(RuxBitstreamHasBytes3(&bs));
    EXPECT_TRUE(RuxBitstreamHasBytes4(&bs));
    EXPECT_TRUE(RuxBitstreamHasBytes5(&bs));
    RuxSkipBytes(&bs, 1);
    EXPECT_TRUE(RuxBitstreamHasBytes4(&bs));
    EXPECT_FALSE(RuxBitstreamHasBytes5(&bs));
    RuxSkipBytes(&bs, 1);
    EXPECT_TRUE(RuxBitstreamHasBytes3(&bs));
    EXPECT_FALSE(RuxBitstreamHasBytes4(&bs));
    // The byte index stays 2 at position 17, so the partly read byte still counts and three bytes
    // remain.
    RuxSkipBits(&bs, 1);  // still within byte 2
    EXPECT_TRUE(RuxBitstreamHasBytes3(&bs));
    RuxSkipBytes(&bs, 1);
    EXPECT_FALSE(RuxBitstreamHasBytes3(&bs));
    EXPECT_FALSE(RuxBitstreamAtEnd(&bs));
    // Goes from position 25 to 65, byte index 8 against a length of 5. An unsigned length -
    // byteIndex would wrap to a huge number here, yet the answer must still be that too few bytes
    // remain.
    RuxSkipBytes(&bs, 5);
    EXPECT_TRUE(RuxBitstreamAtEnd(&bs));
    EXPECT_FALSE(RuxBitstreamHasBytes3(&bs));
    RuxBitstreamConstruct(&bs, bytes, 2);
    EXPECT_FALSE(RuxBitstreamHasBytes3(&bs));
}

// Each statement runs in a child process that must die with the given text in its error output, so
// s is not affected in the parent. The texts repeat the asserted conditions, including the
// parameter name val; renaming it, or building with the assertions turned off, makes the test
// fail.
TEST(BitstreamDeathTest, AssertsOnOversizedFields)
{
    Stream s;
    EXPECT_DEATH(RuxPutBits(&s.bs, 0, 33), "size <= RUX_CODEC_MAX_BITS");
    EXPECT_DEATH(RuxPutOneBit(&s.bs, 0, 2), "size <= 1");
    EXPECT_DEATH(RuxPutAlignBits(&s.bs, 33, false), "align <= RUX_CODEC_MAX_BITS");
    EXPECT_DEATH(RuxPutUe32(&s.bs, 0xFFFFFFFF), "val < 0xFFFFFFFF");
    EXPECT_DEATH(RuxPutTe8(&s.bs, 1, 2), "val <= 1");
}
}  // namespace
