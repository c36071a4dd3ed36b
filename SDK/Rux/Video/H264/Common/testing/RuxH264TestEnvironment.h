#pragma once
// Test support: brings up the utilities and the Os layer for the H.264 tests, since the readers
// log through them. Each test file that includes this header registers its own copy, as the files
// did before: one shared registration left a decoder heap-count test flaky.

#include <gtest/gtest.h>

#include "RuxOs.h"
#include "RuxUtils.h"

namespace rux::h264test
{
class LogEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(RuxUtilsInitialize());
        ASSERT_TRUE(RuxOsInitialize());
    }
    void TearDown() override
    {
        RuxOsUninitialize();
        RuxUtilsUninitialize();
    }
};
}  // namespace rux::h264test

namespace
{
const bool g_h264LogEnvironment =
    (::testing::AddGlobalTestEnvironment(new rux::h264test::LogEnvironment), true);
}  // namespace
