#pragma once
// Test support: runs a test on every code path of the crypto module that this processor has.
// A path needing a feature the processor lacks is reported as skipped.

#include <gtest/gtest.h>

#include <string>

#include "RuxCryptoTesting.h"

struct RuxCryptoPath
{
    const char* name;
    uint32_t features;
};

// Portable code; SSSE3 SHA-1 only; AES-instruction blocks with the table counter mode; everything.
inline const RuxCryptoPath kRuxCryptoPaths[] = {
    {"Portable", 0},
    {"Ssse3Sha1", RUX_CRYPTO_CPU_SSSE3},
    {"AesBlocksTableCtr", RUX_CRYPTO_CPU_AES},
    {"AesInstructions", RUX_CRYPTO_CPU_AES | RUX_CRYPTO_CPU_SSSE3},
};

class RuxCryptoPathTest : public ::testing::TestWithParam<RuxCryptoPath>
{
protected:
    void SetUp() override
    {
        const uint32_t wanted = GetParam().features;
        if ((RuxCryptoGetCpuFeaturesForTest() & wanted) != wanted)
            GTEST_SKIP() << "this processor lacks the features of path " << GetParam().name;
        ASSERT_EQ(RuxCryptoSelectForTest(wanted), wanted);
    }
    void TearDown() override { RuxCryptoSelectForTest(RUX_CRYPTO_CPU_AES | RUX_CRYPTO_CPU_SSSE3); }
};

inline std::string RuxCryptoPathName(const ::testing::TestParamInfo<RuxCryptoPath>& info)
{
    return info.param.name;
}
