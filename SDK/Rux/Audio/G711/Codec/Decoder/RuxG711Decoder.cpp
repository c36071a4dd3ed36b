/*
 * Expands G.711 bytes by lookup: construction computes both 256-entry tables once, and a decode
 * copies one entry per byte. Both laws write into the same output buffer. The returned pointer
 * therefore shows the latest decode, and only a block shared by someone else keeps older samples.
 */
#include "RuxG711Decoder.h"

#include <cstring>

namespace
{
constexpr size_t kInitialOutputBytes = 1024;

int16_t MuLawToLinear(uint8_t code)
{
    // Mu-law bytes travel inverted. 0x80 becomes 0x7F: (15 << 3) + 132 = 252, shifted by 7 is
    // 32256, less the bias 132 gives 32124.
    const int32_t u = static_cast<uint8_t>(~code);
    int32_t t = ((u & 0x0F) << 3) + 132;
    t <<= (u & 0x70) >> 4;
    return static_cast<int16_t>((u & 0x80) ? 132 - t : t - 132);
}

int16_t ALawToLinear(uint8_t code)
{
    const int32_t a = code ^ 0x55;
    int32_t t = (a & 0x0F) << 4;
    const int32_t segment = (a & 0x70) >> 4;
    // The 8 puts the level mid-step; from segment 1 on, 0x108 also adds the implied leading bit.
    // 0xAA becomes 0xFF: (240 + 264) << 6 = 32256.
    if (segment == 0)
        t += 8;
    else
        t = (t + 0x108) << (segment - 1);
    return static_cast<int16_t>((a & 0x80) ? t : -t);
}

bool PrepareOutput(RuxG711Decoder* decoder, size_t bytes)
{
    RuxDataBuffer* output = &decoder->output;
    const size_t capacity = RuxDataBufferGetCapacity(output);
    if (capacity >= bytes && RuxDataBufferIsExclusive(output))
        return RuxDataBufferSetLength(output, bytes);
    // Either too small, or a frame delivered earlier still holds the block: take a fresh one.
    RuxDataBuffer fresh;
    if (!RuxDataBufferConstruct(&fresh, capacity >= bytes ? capacity : bytes, decoder->allocator))
        return false;
    // Swapping only after the allocation succeeded keeps the old output intact on failure; the
    // destruct then drops this decoder's hold on the old block.
    RuxDataBufferSwap(output, &fresh);
    RuxDataBufferDestruct(&fresh);
    return RuxDataBufferSetLength(output, bytes);
}

RuxDataBuffer* Decode(RuxG711Decoder* decoder, const int16_t* table, const uint8_t* bytes,
                      size_t length)
{
    if (!PrepareOutput(decoder, 2 * length))
        return nullptr;
    uint8_t* out = RuxDataBufferGetData(&decoder->output);
    for (size_t i = 0; i < length; ++i) std::memcpy(out + 2 * i, &table[bytes[i]], sizeof(int16_t));
    return &decoder->output;
}
}  // namespace

RuxG711Decoder* RuxG711DecoderConstruct(RuxG711Decoder* decoder, RuxAllocator* allocator)
{
    decoder->allocator = allocator;
    for (int32_t code = 0; code < 256; ++code)
    {
        decoder->muLawTable[code] = MuLawToLinear(static_cast<uint8_t>(code));
        decoder->aLawTable[code] = ALawToLinear(static_cast<uint8_t>(code));
    }
    if (!RuxDataBufferConstruct(&decoder->output, kInitialOutputBytes, allocator))
        return nullptr;
    return decoder;
}

void RuxG711DecoderDestruct(RuxG711Decoder* decoder)
{
    RuxDataBufferDestruct(&decoder->output);
}

RuxDataBuffer* RuxG711DecoderDecodeMuLaw(RuxG711Decoder* decoder, const uint8_t* bytes,
                                         size_t length)
{
    return Decode(decoder, decoder->muLawTable, bytes, length);
}

RuxDataBuffer* RuxG711DecoderDecodeALaw(RuxG711Decoder* decoder, const uint8_t* bytes,
                                        size_t length)
{
    return Decode(decoder, decoder->aLawTable, bytes, length);
}
