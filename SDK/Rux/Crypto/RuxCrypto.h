#pragma once
// The crypto module: AES (RuxAes.h), SHA-1, HMAC-SHA1 and MD5 (RuxSha1.h, RuxHmacSha1.h, RuxMd5.h)
// and the random bit generator (RuxCtrDrbg.h).
//
// Switched on and off by a reference-counted pair like every SDK module. The first initialisation
// picks the routines for this processor, runs the known-answer tests of every primitive (checking
// that destroyed contexts hold no key material), opens /dev/urandom and creates the module mutex;
// a failure leaves nothing selected and nothing open. The module initialises itself once when the
// program is loaded and drops that reference at exit.
//
// Initialisation, self test and uninitialisation are not locked: they run where no other thread
// uses the primitives (at load and exit, and in the SDK's module initialisation). No operation
// logs; callers report failures in their own words.

#include "RuxTypes.h"

// True when the module is (now) initialised; false when a step failed (the count stays 0).
bool RuxCryptoInitialize(void);
// Drops one reference; the last one tears the module down. Does nothing when the count is 0.
void RuxCryptoUninitialize(void);
bool RuxCryptoIsInitialized(void);
// Runs every known-answer test again with the current selections. On a failure the module is torn
// down completely, whatever its count, and false is answered.
bool RuxCryptoSelfTest(void);

// Compares two byte runs in time that depends only on the length: use it for MACs and other
// authentication values.
bool RuxCryptoConstantTimeEqual(const void* a, const void* b, size_t length);
