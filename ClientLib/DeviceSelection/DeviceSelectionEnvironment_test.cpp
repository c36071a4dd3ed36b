// The runtime every test of this program stands on (default allocator, mutexes, logging).

#include <gtest/gtest.h>

#include "RuxOs.h"
#include "RuxUtils.h"

namespace
{
class RuntimeEnvironment : public ::testing::Environment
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

[[maybe_unused]] ::testing::Environment* const g_runtime =
    ::testing::AddGlobalTestEnvironment(new RuntimeEnvironment);
}  // namespace
