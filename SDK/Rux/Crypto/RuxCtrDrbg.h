#pragma once
// Deterministic random bit generator: CTR_DRBG of NIST SP 800-90A over AES-128 with the
// block-cipher derivation function, seeded from the wall clock, the monotonic clock and
// /dev/urandom, with a continuous test on its output blocks. A test mode takes caller-supplied
// entropy and nonce so that known answers can be checked.
//
// A generator is a plain record in its owner's storage; nothing allocates and nothing is locked
// (its owner serialises calls). Any failure other than an argument limit zeroes the whole state,
// after which every call fails until the generator is constructed again. The crypto module
// (RuxCryptoInitialize) must be initialised: it owns the entropy source and the nonce counter.

#include "RuxAes.h"

#define RUX_CTR_DRBG_MAX_OUTPUT 500
#define RUX_CTR_DRBG_MAX_ADDITIONAL_INPUT 100
#define RUX_CTR_DRBG_MAX_PERSONALIZATION 100
#define RUX_CTR_DRBG_MAX_TEST_ENTROPY 125
#define RUX_CTR_DRBG_RESEED_INTERVAL 100000

struct RuxCtrDrbg
{
    RuxAesContext key;           // K, expanded in place
    uint8_t v[16];               // V
    uint64_t reseedCounter;      // 1 after (re)seeding, +1 per generate step
    uint8_t previousBlock[16];   // last output block, for the continuous test
    const uint8_t* testEntropy;  // consumed (and cleared) by the next instantiation or reseed
    uint64_t testEntropyLength;
    uint8_t instantiated;
    uint8_t testMode;
};

// Instantiates in normal mode (125 bytes of gathered entropy, the next value of the process-wide
// nonce counter) and primes the continuous test with one block that is never output. Null on
// failure (personalization over 100 bytes, no entropy, nonce counter exhausted), state zeroed.
RuxCtrDrbg* RuxCtrDrbgConstruct(RuxCtrDrbg* drbg, const uint8_t* personalization,
                                size_t personalizationLength);
// Instantiates in test mode from the given entropy (1..125 bytes) and nonce (required, at most 8
// bytes); the previous block is zero. Null on failure, state zeroed.
RuxCtrDrbg* RuxCtrDrbgConstructForTest(RuxCtrDrbg* drbg, const uint8_t* personalization,
                                       size_t personalizationLength, const uint8_t* nonce,
                                       size_t nonceLength, const uint8_t* entropy,
                                       size_t entropyLength);
// Test mode only: the next instantiation or reseed consumes this entropy (not copied until then).
bool RuxCtrDrbgSetTestEntropy(RuxCtrDrbg* drbg, const uint8_t* entropy, size_t length);
// False with the state kept when not instantiated or the additional input is over 100 bytes; false
// with the state zeroed when the reseed itself fails.
bool RuxCtrDrbgReseed(RuxCtrDrbg* drbg, const uint8_t* additionalInput, size_t additionalLength);
// Writes length (at most 500) bytes. With prediction resistance the generator reseeds first. A
// reseed falls due after 100000 generate steps and happens inside the call. False with the state
// kept for argument-limit violations; false with the state zeroed for any other failure.
bool RuxCtrDrbgGenerate(RuxCtrDrbg* drbg, uint8_t* output, size_t length, bool predictionResistance,
                        const uint8_t* additionalInput, size_t additionalLength);
bool RuxCtrDrbgGetBytes(RuxCtrDrbg* drbg, uint8_t* output, size_t length);
bool RuxCtrDrbgIsUninstantiated(const RuxCtrDrbg* drbg);
// Zeroes the AES context and then the whole state.
void RuxCtrDrbgDestruct(RuxCtrDrbg* drbg);
