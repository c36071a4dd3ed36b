#pragma once
// The SDK's random-bytes service: one process-wide CTR_DRBG behind a mutex, with a 500-byte pool
// that serves small requests. Every module that needs unpredictable bytes (transaction ids, ICE
// credentials, ports, RTP sequence numbers and SSRCs, NTLM challenges) calls RuxRandomGetBytes.
//
// The Os module's initialisation table switches the service on and off; all other operations may
// be called from any thread while it is on. A generator failure is final: every later call fails
// until the service is uninitialised and initialised again. Nothing here logs; callers report
// "RuxRandomGetBytes failed" in their own words.

#include "RuxRandomEngine.h"
#include "RuxTypes.h"

#define RUX_RANDOM_POOL_SIZE 500

// Initialises the crypto module, the service mutex and the generator; false (with nothing left
// initialised) when one of them fails.
bool RuxRandomInitialize(void);
// Destroys the generator and the mutex and drops the crypto module reference.
void RuxRandomUninitialize(void);
// Fills length bytes; false when the generator fails.
bool RuxRandomGetBytes(void* buffer, size_t length);
// Fills an engine handle whose generate calls RuxRandomGetBytes, for the runtime's random helpers.
// Destroying the handle does nothing.
RuxRandomEngine* RuxRandomGetEngine(RuxRandomEngine* engine);

// Test hooks: the service's generator and the bytes left in the pool.
struct RuxCtrDrbg;
const RuxCtrDrbg* RuxRandomGetGeneratorForTest(void);
const uint8_t* RuxRandomGetPoolForTest(void);
size_t RuxRandomGetPoolRemainingForTest(void);
