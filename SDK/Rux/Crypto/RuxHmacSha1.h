#pragma once
// HMAC over SHA-1 (RFC 2104), with the MAC cut to any length up to 20 bytes.
//
// Calling order: Construct; for each message any number of Update calls and one Final, then Reset
// before the next message; Destruct once at the end. The keyed inner and outer states are kept, so
// a new message under the same key never hashes the key again. A context lives in the caller's
// storage and belongs to one thread at a time.
//
// Compare a received MAC with RuxCryptoConstantTimeEqual (RuxCrypto.h), never with memcmp.

#include "RuxSha1.h"

struct RuxHmacSha1
{
    RuxSha1 working;  // absorbs the current message
    RuxSha1 inner;    // has absorbed the padded key XOR 0x36
    RuxSha1 outer;    // has absorbed the padded key XOR 0x5C
};

// Keys the context; a key over 64 bytes is hashed first. Null on failure, with both keyed states
// destroyed.
RuxHmacSha1* RuxHmacSha1Construct(RuxHmacSha1* context, const uint8_t* key, size_t keyLength);
// As RuxSha1Update on the working state.
bool RuxHmacSha1Update(RuxHmacSha1* context, const void* data, size_t length);
// Writes the first n bytes of the MAC and finishes the working state. False when n is over 20
// (nothing changes then) or a step fails.
bool RuxHmacSha1Final(RuxHmacSha1* context, uint8_t* mac, size_t n);
// Starts a new message under the same key. Always true.
bool RuxHmacSha1Reset(RuxHmacSha1* context);
// Wipes the working, outer and inner states, in that order.
void RuxHmacSha1Destruct(RuxHmacSha1* context);
