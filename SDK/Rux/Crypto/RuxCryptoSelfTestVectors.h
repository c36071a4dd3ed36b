#pragma once
// The random bit generator's compiled-in known-answer cases, shared by the module's self test and
// the tests that check them against an independent implementation.

#include <span>

#include "RuxTypes.h"

namespace rux::crypto
{
// One case of SP 800-90A's validation procedure: instantiate with entropy, nonce and
// personalization, then generate twice (each with its additional input and, under prediction
// resistance, fresh entropy); `expected` is the second output.
struct DrbgCase
{
    uint32_t number;
    uint8_t entropy[64];
    uint8_t nonce[8];
    uint8_t personalization[64];
    uint8_t additionalInput1[64];
    uint8_t entropyPredictionResistance1[64];
    uint8_t additionalInput2[64];
    uint8_t entropyPredictionResistance2[64];
    uint8_t expected[32];
};

// Lengths in bits; `cases` holds `caseCount` cases.
struct DrbgGroup
{
    bool predictionResistance;
    uint32_t entropyBits;
    uint32_t nonceBits;
    uint32_t personalizationBits;
    uint32_t additionalInputBits;
    uint32_t outputBits;
    uint32_t caseCount;
    const DrbgCase* cases;
};

std::span<const DrbgGroup> DrbgKnownAnswerGroups();
}  // namespace rux::crypto
