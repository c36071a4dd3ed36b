// The runtime every test of this program stands on (default allocator, mutexes, logging) and the
// "App" log category.

#include <gtest/gtest.h>

#include "DeviceSelectionLog.h"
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
        // Registered before any test selects it for a log capture.
        ASSERT_GE(DeviceSelectionLogCategory(), 0);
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
