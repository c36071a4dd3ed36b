#pragma once
// Test hooks of the crypto module. Only tests call these.

#include "RuxTypes.h"

#define RUX_CRYPTO_CPU_AES 1u    // AES instructions
#define RUX_CRYPTO_CPU_SSSE3 2u  // SSSE3

// The features this processor has.
uint32_t RuxCryptoGetCpuFeaturesForTest(void);
// Selects the AES and SHA-1 routines as initialisation would on a processor with only these
// features (limited to the real ones); answers the features actually used.
uint32_t RuxCryptoSelectForTest(uint32_t features);
// While set, every known-answer comparison fails.
void RuxCryptoSetSelfTestFaultForTest(bool fault);
int32_t RuxCryptoGetInitCountForTest(void);
bool RuxCryptoEntropySourceIsOpenForTest(void);
uint64_t RuxCryptoGetNonceCounterForTest(void);
void RuxCryptoSetNonceCounterForTest(uint64_t value);
