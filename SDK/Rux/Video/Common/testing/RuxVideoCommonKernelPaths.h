#pragma once
// Test support: runs a test once per processor level of the video kernels. A level the processor
// lacks is reported as skipped; the table is reset to everything the processor has afterwards.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "RuxVideoCommonTesting.h"

struct RuxVideoKernelLevel
{
    const char* name;
    uint32_t feature;   // the level's own bit
    uint32_t features;  // everything selection may use at this level
};

inline const RuxVideoKernelLevel kRuxVideoKernelLevels[] = {
    {"Sse", RUX_VIDEO_CPU_SSE, RUX_VIDEO_CPU_SSE},
    {"Sse2", RUX_VIDEO_CPU_SSE2, RUX_VIDEO_CPU_SSE | RUX_VIDEO_CPU_SSE2},
    {"Ssse3", RUX_VIDEO_CPU_SSSE3, RUX_VIDEO_CPU_SSE | RUX_VIDEO_CPU_SSE2 | RUX_VIDEO_CPU_SSSE3},
    {"Avx2", RUX_VIDEO_CPU_AVX2,
     RUX_VIDEO_CPU_SSE | RUX_VIDEO_CPU_SSE2 | RUX_VIDEO_CPU_SSSE3 | RUX_VIDEO_CPU_AVX2},
};

inline void PrintTo(const RuxVideoKernelLevel& level, std::ostream* os)
{
    *os << level.name;
}

class RuxVideoKernelLevelTest : public ::testing::TestWithParam<RuxVideoKernelLevel>
{
protected:
    void SetUp() override
    {
        const uint32_t wanted = GetParam().features;
        if ((RuxVideoCommonGetCpuFeaturesForTest() & wanted) != wanted)
            GTEST_SKIP() << "this processor lacks the level " << GetParam().name;
        ASSERT_EQ(RuxVideoCommonSelectForTest(wanted), wanted);
    }
    void TearDown() override { RuxVideoCommonSelectForTest(~0u); }

    // The registry's form of a row at this test's level, or null.
    RuxVideoKernel FormOf(const RuxVideoKernelRow& row) const
    {
        switch (GetParam().feature)
        {
            case RUX_VIDEO_CPU_SSE:
                return row.sse;
            case RUX_VIDEO_CPU_SSE2:
                return row.sse2;
            case RUX_VIDEO_CPU_SSSE3:
                return row.ssse3;
            default:
                return row.avx2;
        }
    }
};

inline std::string RuxVideoKernelLevelName(
    const ::testing::TestParamInfo<RuxVideoKernelLevel>& info)
{
    return info.param.name;
}
