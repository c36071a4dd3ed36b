#pragma once
// RuxG711Decoder: mu-law and A-law bytes to 16-bit linear PCM through the two G.711 expansion
// tables, into one output block that is reused from packet to packet.
//
// The output block is handed out by reference (a decoded frame adopts it). Before a decode writes
// into it, a block that someone still shares is left to them and a new one is taken, so a frame
// kept from an earlier packet never changes. One thread uses a decoder at a time.

#include "RuxAllocator.h"
#include "RuxDataBuffer.h"
#include "RuxTypes.h"

struct RuxG711Decoder
{
    RuxAllocator* allocator;
    int16_t muLawTable[256];
    int16_t aLawTable[256];
    RuxDataBuffer output;
};

// Both tables and a 1024-byte output block; null (nothing held) when the block cannot be had.
RuxG711Decoder* RuxG711DecoderConstruct(RuxG711Decoder* decoder, RuxAllocator* allocator);
void RuxG711DecoderDestruct(RuxG711Decoder* decoder);
// The output view of 2 × length bytes holding one sample per byte; null when a larger or
// unshared block is needed and cannot be allocated (the previous output is then kept).
RuxDataBuffer* RuxG711DecoderDecodeMuLaw(RuxG711Decoder* decoder, const uint8_t* bytes,
                                         size_t length);
RuxDataBuffer* RuxG711DecoderDecodeALaw(RuxG711Decoder* decoder, const uint8_t* bytes,
                                        size_t length);
