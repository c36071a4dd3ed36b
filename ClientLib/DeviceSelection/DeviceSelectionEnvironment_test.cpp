// The runtime every test of this program stands on (default allocator, mutexes, logging) and the
// "App" log category.

#include <gtest/gtest.h>

#include "DeviceSelectionLog.h"
#include "RuxOs.h"
#include "RuxUtils.h"

// For the whole test program: libpulse recycles its packets and I/O records through lock-free
// lists, and publishes its static mutexes with a compare-and-swap, in code ThreadSanitizer cannot
// see into (the library is not instrumented). Accesses to those blocks from different threads are
// ordered by the library, not racing.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:pa_packet_new_data\nrace:pa_iochannel_read_with_ancil_data\nrace:pa_mutex_lock\n";
}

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
