/*
 * Carries a message of any length through a block compression routine passed in by the caller.
 * DigestUpdate tops up a waiting partial block, compresses whole blocks in place and keeps the
 * rest, so position stays within 0 to 63 between calls. DigestFinal pads, appends the bit count,
 * writes the hash words out and sets position to -1, after which both refuse the state.
 */
#pragma once
// The streaming frame shared by SHA-1 and MD5: buffering of partial blocks, padding and the bit
// count. The two differ only in their compression routine and in byte order.

#include <cstring>

#include "RuxCryptoInternal.h"

namespace rux::crypto
{
template <typename State, typename Compress>
bool DigestUpdate(State* state, const void* data, size_t length, Compress compress)
{
    if (state->position < 0)
        return false;
    // Dividing the room left avoids 8 * length, which could wrap. It comes before any change, so a
    // refused run leaves the state as it was.
    if (length > (UINT64_MAX - state->bitCount) / 8)
        return false;
    if (length == 0)
        return true;
    state->bitCount += 8 * static_cast<uint64_t>(length);

    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    size_t position = static_cast<size_t>(state->position);
    if (position > 0)
    {
        if (position + length < 64)
        {
            std::memcpy(state->buffer + position, bytes, length);
            state->position = static_cast<int32_t>(position + length);
            return true;
        }
        const size_t fill = 64 - position;
        std::memcpy(state->buffer + position, bytes, fill);
        compress(state->hash, state->buffer, 64);
        bytes += fill;
        length -= fill;
    }
    const size_t whole = length & ~static_cast<size_t>(63);
    if (whole > 0)
        compress(state->hash, bytes, whole);
    std::memcpy(state->buffer, bytes + whole, length - whole);
    state->position = static_cast<int32_t>(length - whole);
    return true;
}

template <typename State, typename Compress>
bool DigestFinal(State* state, uint8_t* digest, bool bigEndian, Compress compress)
{
    if (state->position < 0)
        return false;
    size_t position = static_cast<size_t>(state->position);
    // There is room for this byte, as position is at most 63.
    state->buffer[position++] = 0x80;
    // The count needs the last 8 bytes. With 55 bytes waiting position is now 56 and one block is
    // enough; with 56 it is 57 and a second block follows.
    if (position > 56)
    {
        std::memset(state->buffer + position, 0, 64 - position);
        compress(state->hash, state->buffer, 64);
        position = 0;
    }
    std::memset(state->buffer + position, 0, 56 - position);
    for (int i = 0; i < 8; ++i)
    {
        const int shift = bigEndian ? 56 - 8 * i : 8 * i;
        state->buffer[56 + i] = static_cast<uint8_t>(state->bitCount >> shift);
    }
    compress(state->hash, state->buffer, 64);

    constexpr size_t words = sizeof state->hash / sizeof state->hash[0];
    for (size_t w = 0; w < words; ++w)
        for (int i = 0; i < 4; ++i)
        {
            const int shift = bigEndian ? 24 - 8 * i : 8 * i;
            digest[4 * w + i] = static_cast<uint8_t>(state->hash[w] >> shift);
        }
    state->position = -1;
    return true;
}
}  // namespace rux::crypto
