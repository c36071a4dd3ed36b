#pragma once
// SHA-1 (FIPS 180), streaming: construct, absorb any number of runs, finish once.
//
// Contexts are plain records in the caller's storage; nothing allocates. A context belongs to one
// thread at a time. Whole 64-byte blocks are compressed straight from the caller's bytes; the
// compression routine (portable or SSSE3) is chosen once by RuxCryptoInitialize, and before that
// (or after the module's last shutdown or a failed self test) Update, Final and Digest answer
// false.

#include "RuxTypes.h"

#define RUX_SHA1_DIGEST_SIZE 20
#define RUX_SHA1_BLOCK_SIZE 64

struct RuxSha1
{
    uint64_t bitCount;                    // message bits absorbed so far
    uint32_t hash[5];                     // H0..H4
    uint8_t buffer[RUX_SHA1_BLOCK_SIZE];  // bytes of an incomplete block
    int32_t position;                     // bytes waiting in buffer; -1 once finished or wiped
};

// Bit count 0, the standard's initial hash words, position 0.
RuxSha1* RuxSha1Construct(RuxSha1* state);
// False when the state is finished or wiped, or the bit count would pass 2^64 - 1 (then nothing
// changes). Length 0 changes nothing and answers true.
bool RuxSha1Update(RuxSha1* state, const void* data, size_t length);
// Writes the 20-byte digest and finishes the state (position -1); false when already finished.
// The hash words and buffer are not wiped: call RuxSha1Destruct for that.
bool RuxSha1Final(RuxSha1* state, uint8_t* digest);
// Zeroes every field, then sets the position to -1.
void RuxSha1Destruct(RuxSha1* state);
RuxSha1* RuxSha1Copy(RuxSha1* destination, const RuxSha1* source);
// Digest of one run; the local state is wiped afterwards.
bool RuxSha1Digest(const void* data, size_t length, uint8_t* digest);
// True when the SSSE3 compression routine is selected.
bool RuxSha1IsVectorized(void);
