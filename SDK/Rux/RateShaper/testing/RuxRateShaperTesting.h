#pragma once
// Test support of the rate shaper module's tests: the module stays initialised for the whole test
// program, and LogCapture collects what the code under test logs.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "RuxAllocator.h"
#include "RuxLog.h"
#include "RuxLogCapture.h"
#include "RuxRateShaper.h"

class RuxRateShaperEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(RuxRateShaperInitialize()); }
    void TearDown() override { RuxRateShaperUninitialize(); }
};
