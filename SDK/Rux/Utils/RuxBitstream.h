#pragma once
// RuxBitstream: the bit-exact reader and writer of H.264 syntax (ITU-T H.264 clause 7.2 and 9.1):
// fixed-width fields most significant bit first, Exp-Golomb codes ue(v), se(v), te(v), alignment,
// rbsp_trailing_bits and more_rbsp_data, over a caller's byte buffer.
//
// The bit stream does not own its bytes, and it stays inside them:
// - a reader never touches a byte at or past the length: bits beyond it read as 0 and set the
//   sticky RUX_BITSTREAM_OVERRUN mark once a get or skip moves the position past the length;
//   an Exp-Golomb code with more than 31 leading zero bits sets RUX_BITSTREAM_INVALID and reads
//   as 0 after consuming 32 bits;
// - a put that does not fit the capacity writes nothing, sets the sticky RUX_BITSTREAM_OVERFLOW
//   mark and still advances the position, so the bit counts the writers answer are those of the
//   whole unit; every later put of at least one bit then fails the same way. A put leaves the
//   bits after the new position in its last byte zero and may zero up to four further bytes, all
//   below the capacity.
// What callers do with the marks: a syntax reader that finds a mark after reading reports its
// "invalid bitstream" outcome (the input ended early or was damaged); a writer's caller that
// finds RUX_BITSTREAM_OVERFLOW reports 11 "Data buffer size too small". Construction and reset
// clear the marks; nothing else does.
// A bit stream is a plain record used by one thread at a time. The writers answer the number of
// bits written; the readers answer the bits consumed.

#include "RuxTypes.h"

#define RUX_CODEC_MAX_BITS 32

enum RuxBitstreamMark : uint32_t
{
    RUX_BITSTREAM_OVERRUN = 1,   // a read went past the length
    RUX_BITSTREAM_INVALID = 2,   // an Exp-Golomb code longer than 32 bits of prefix
    RUX_BITSTREAM_OVERFLOW = 4,  // a put or an inserted byte did not fit the capacity
};

struct RuxBitstream
{
    uint8_t* data;         // the caller's bytes
    size_t capacity;       // bytes a writer may fill
    size_t length;         // readable bytes: the capacity at construction, 0 after reset
    size_t position;       // bits
    size_t byteIndex;      // position / 8
    uint32_t lastByteBit;  // position % 8
    uint32_t zeroRun;      // zero bytes in a row seen by emulation prevention, kept between calls
    uint64_t preventionMark;  // byte index up to which emulation prevention has been applied
    uint32_t marks;           // RuxBitstreamMark bits, sticky until construction or reset
};

RuxBitstream* RuxBitstreamConstruct(RuxBitstream* bs, uint8_t* data, size_t size);
// Back to position 0 with length 0, no zero run, mark 0 and no marks.
void RuxBitstreamReset(RuxBitstream* bs);
// More than 2, 3, 4 bytes remain from the byte index to the length.
bool RuxBitstreamHasBytes3(const RuxBitstream* bs);
bool RuxBitstreamHasBytes4(const RuxBitstream* bs);
bool RuxBitstreamHasBytes5(const RuxBitstream* bs);
// Byte index >= length.
bool RuxBitstreamAtEnd(const RuxBitstream* bs);

// ---- Writer ----
// The low size bits of value, size 0..32.
uint32_t RuxPutBits(RuxBitstream* bs, uint32_t value, uint32_t size);
// One bit (size 1) or nothing (size 0); touches only the current byte.
uint32_t RuxPutOneBit(RuxBitstream* bs, uint32_t value, uint32_t size);
// n = align - position % align bits of ones (or zeros) when n < align; align 1..32.
uint32_t RuxPutAlignBits(RuxBitstream* bs, uint32_t align, bool ones);
// rbsp_trailing_bits(): a 1 bit, then zero bits to the next byte boundary.
uint32_t RuxPutTrailingBits(RuxBitstream* bs);
// ue(v): M zero bits then v + 1 in M + 1 bits, M = floor(log2(v + 1)). RuxPutUe32 requires
// value < 0xFFFFFFFF.
uint32_t RuxPutUe8(RuxBitstream* bs, uint8_t value);
uint32_t RuxPutUe16(RuxBitstream* bs, uint16_t value);
uint32_t RuxPutUe32(RuxBitstream* bs, uint32_t value);
// se(v): 0 as ue(0), v > 0 as ue(2v - 1), v < 0 as ue(-2v); defined for -127..127, -32767..32767.
uint32_t RuxPutSe8(RuxBitstream* bs, int8_t value);
uint32_t RuxPutSe16(RuxBitstream* bs, int16_t value);
// te(v): ue(v) when range > 1, else the single bit 1 - v (v <= 1).
uint32_t RuxPutTe8(RuxBitstream* bs, uint8_t range, uint8_t value);

// Code lengths without writing.
uint32_t RuxUe8Bits(uint8_t value);
uint32_t RuxUe16Bits(uint16_t value);
uint32_t RuxSe8Bits(int8_t value);
uint32_t RuxSe16Bits(int16_t value);
uint32_t RuxTe8Bits(uint8_t range, uint8_t value);

// ---- Reader ----
// The next n bits (0..32), position unchanged.
uint32_t RuxPeekBits(const RuxBitstream* bs, uint32_t n);
// The three bytes from the byte index as a 24-bit value, ignoring the bit offset; bytes at or past
// the length read as 0.
uint32_t RuxPeek24Bits(const RuxBitstream* bs);
uint32_t RuxGetBits(RuxBitstream* bs, uint32_t n);
uint32_t RuxGetOneBit(RuxBitstream* bs);
// Advance; answer n and 8n. Moving past the length sets RUX_BITSTREAM_OVERRUN.
uint32_t RuxSkipBits(RuxBitstream* bs, uint32_t n);
uint32_t RuxSkipBytes(RuxBitstream* bs, uint32_t n);
// Skips to the next multiple of align bits; answers the bits skipped.
uint32_t RuxGetAlignBits(RuxBitstream* bs, uint32_t align);
// ue(v): M leading zero bits, then v = 2^M - 1 + the next M bits; answer 2M + 1.
uint32_t RuxGetUe8(RuxBitstream* bs, uint8_t* value);
uint32_t RuxGetUe16(RuxBitstream* bs, uint16_t* value);
uint32_t RuxGetUe32(RuxBitstream* bs, uint32_t* value);
// se(v) from ue k: (k + 1) / 2, positive when k is odd, negative when even.
uint32_t RuxGetSe8(RuxBitstream* bs, int8_t* value);
uint32_t RuxGetSe16(RuxBitstream* bs, int16_t* value);
uint32_t RuxGetSe32(RuxBitstream* bs, int32_t* value);
// te(v): ue when range > 1, else 1 - the next bit.
uint32_t RuxGetTe8(RuxBitstream* bs, uint8_t range, uint8_t* value);
// Reads one bit, then bits up to the byte boundary; answers the bits read (8 when aligned).
uint32_t RuxGetTrailingBits(RuxBitstream* bs);
// more_rbsp_data(): false at or past the length; true when the next bit is 0; when it is 1, false
// only if it is followed by zeros to the end of its byte and that byte is the last one.
bool RuxMoreRbspData(const RuxBitstream* bs);
