/*
 * Exercises the framework module from the outside: its count of initialisations, the network loop
 * thread, the two transport registrations and the log category. A fixture keeps the client module
 * open around each test, so the default transport manager can be queried before the framework
 * starts and after it ends. The tests then compare what the manager holds under "TCP" and "UDP"
 * with the framework's own transports, and count loop threads through the proc file system.
 * In-memory transports stand in for a competitor that holds a type name.
 */
#include "RuxAppFramework.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <string>

#include "RuxChildProcess.h"
#include "RuxClient.h"
#include "RuxMemoryTransport.h"
#include "RuxTestXServerEnvironment.h"
#include "RuxTransportManager.h"

namespace
{
// The framework opens the UI module, which needs a display.
::testing::Environment* const g_xServer =
    ::testing::AddGlobalTestEnvironment(new RuxTestXServerEnvironment);

// Threads of this process whose system name is the loop's (the system keeps 15 characters).
int LoopThreads()
{
    int count = 0;
    DIR* tasks = opendir("/proc/self/task");
    // A count of -1 matches neither 0 nor 1, so an unreadable directory fails the tests instead of
    // passing as no thread.
    if (!tasks)
        return -1;
    while (dirent* entry = readdir(tasks))
    {
        // The directory also lists "." and "..", which are not threads.
        if (entry->d_name[0] == '.')
            continue;
        std::string comm = ReadFileText(std::string("/proc/self/task/") + entry->d_name + "/comm");
        // "Socket/Timer loop" has 17 characters, so the system cuts it to "Socket/Timer lo"; the
        // comm file adds the newline.
        if (comm == "Socket/Timer lo\n")
            ++count;
    }
    closedir(tasks);
    return count;
}

RuxTransport* Registered(const char* type)
{
    return RuxTransportManagerGetTransport(RuxTransportManagerGetDefault(), type);
}

// The transport manager lives as long as the client module; the tests hold it so that they can
// look at the registrations after the framework has gone.
class AppFrameworkModuleTest : public ::testing::Test
{
protected:
    // This reference keeps the client count above zero, so the framework's own client step never
    // brings the client down within a test.
    void SetUp() override { ASSERT_TRUE(RuxClientInitialize()); }
    void TearDown() override { RuxClientUninitialize(); }
};

// Two initialisations need two uninitialisations: the first one back changes nothing that can be
// seen, the second removes the thread, both registrations and the category.
TEST_F(AppFrameworkModuleTest, CountedInitialisationKeepsTheLoopUntilTheLastUninitialisation)
{
    ASSERT_EQ(0, LoopThreads());
    ASSERT_TRUE(RuxAppFrameworkInitialize());
    ASSERT_TRUE(RuxAppFrameworkInitialize());
    EXPECT_EQ(1, LoopThreads());
    EXPECT_EQ(RuxAppFrameworkGetTcpTransport(), Registered("TCP"));
    EXPECT_EQ(RuxAppFrameworkGetUdpTransport(), Registered("UDP"));
    EXPECT_NE(nullptr, RuxSocketTimerLoopGetTimerManager(RuxAppFrameworkGetSocketTimerLoop()));
    EXPECT_TRUE(RuxAppFrameworkIsAvailable());

    // The category exists once, whoever registers it how often.
    const RuxLogCategory category = g_ruxAppFrameworkLogCategory;
    ASSERT_NE(-1, category);
    EXPECT_EQ(category, RuxLogGetCategoryByName("RuxAppFramework"));
    EXPECT_STREQ("Application framework", RuxLogGetCategoryDescription(category));
    // Taken before the repeated registrations, so that a duplicate category would show up as a
    // higher number.
    const int32_t categories = RuxLogGetNumCategories();
    EXPECT_TRUE(RuxAppFrameworkRegister());
    EXPECT_TRUE(RuxAppFrameworkRegister());
    EXPECT_EQ(categories, RuxLogGetNumCategories());
    EXPECT_EQ(category, g_ruxAppFrameworkLogCategory);

    RuxAppFrameworkUninitialize();
    EXPECT_EQ(1, LoopThreads());
    EXPECT_EQ(RuxAppFrameworkGetTcpTransport(), Registered("TCP"));
    EXPECT_EQ(RuxAppFrameworkGetUdpTransport(), Registered("UDP"));

    RuxAppFrameworkUninitialize();
    EXPECT_EQ(0, LoopThreads());
    EXPECT_EQ(nullptr, Registered("TCP"));
    EXPECT_EQ(nullptr, Registered("UDP"));
    EXPECT_EQ(-1, g_ruxAppFrameworkLogCategory);
}

TEST_F(AppFrameworkModuleTest, TakenUdpNameFailsInitialisationAndLeavesNothing)
{
    // The loop registers TCP before UDP, so a taken "UDP" name fails at the last step and the TCP
    // registration has to be rolled back.
    RuxMemoryNetwork network;
    RuxMemoryTransport udp(&network, "UDP", false);
    ASSERT_TRUE(RuxTransportManagerRegisterTransport(RuxTransportManagerGetDefault(), udp.get()));

    EXPECT_FALSE(RuxAppFrameworkInitialize());
    EXPECT_EQ(nullptr, Registered("TCP"));
    EXPECT_EQ(udp.get(), Registered("UDP"));
    EXPECT_EQ(0, LoopThreads());

    // The failed attempt left no count behind: once the name is free the module comes up.
    RuxTransportManagerUnregisterTransport(RuxTransportManagerGetDefault(), udp.get());
    ASSERT_TRUE(RuxAppFrameworkInitialize());
    EXPECT_EQ(1, LoopThreads());
    RuxAppFrameworkUninitialize();
    EXPECT_EQ(0, LoopThreads());
}

TEST_F(AppFrameworkModuleTest, SubstitutedTcpTransportKeepsItsNameUntilItIsWithdrawn)
{
    ASSERT_TRUE(RuxAppFrameworkInitialize());
    RuxAppFrameworkUnregisterTcpTransport();
    // A second withdrawal in a row must do no harm.
    RuxAppFrameworkUnregisterTcpTransport();
    EXPECT_EQ(nullptr, Registered("TCP"));
    EXPECT_EQ(RuxAppFrameworkGetUdpTransport(), Registered("UDP"));

    RuxMemoryNetwork network;
    RuxMemoryTransport proxy(&network, "TCP", true);
    ASSERT_TRUE(RuxTransportManagerRegisterTransport(RuxTransportManagerGetDefault(), proxy.get()));
    // Withdrawing the framework's transport again must not remove the substitute.
    RuxAppFrameworkUnregisterTcpTransport();
    // Restoring is tried while the substitute still holds "TCP"; the substitute has to win.
    RuxAppFrameworkRegisterTcpTransport();
    EXPECT_EQ(proxy.get(), Registered("TCP"));

    RuxTransportManagerUnregisterTransport(RuxTransportManagerGetDefault(), proxy.get());
    RuxAppFrameworkRegisterTcpTransport();
    EXPECT_EQ(RuxAppFrameworkGetTcpTransport(), Registered("TCP"));

    RuxAppFrameworkUnregisterUdpTransport();
    EXPECT_EQ(nullptr, Registered("UDP"));
    RuxAppFrameworkRegisterUdpTransport();
    EXPECT_EQ(RuxAppFrameworkGetUdpTransport(), Registered("UDP"));
    RuxAppFrameworkUninitialize();
    // The transport that was withdrawn and restored is still removed when the module ends.
    EXPECT_EQ(nullptr, Registered("TCP"));
}

TEST_F(AppFrameworkModuleTest, NothingHappensOutsideInitialisation)
{
    // A zeroed record has its initialized mark at 0, so destructing it returns before it touches
    // the loop or the transports.
    RuxAppFrameworkTransportLoop loop = {};
    RuxAppFrameworkTransportLoopDestruct(&loop);
    EXPECT_EQ(0, loop.initialized);
    RuxAppFrameworkRegisterTcpTransport();
    RuxAppFrameworkRegisterUdpTransport();
    // The manager exists here because the fixture opened the client, so null means that nothing
    // was registered.
    EXPECT_EQ(nullptr, Registered("TCP"));
    EXPECT_EQ(nullptr, Registered("UDP"));
    RuxAppFrameworkUnregisterTcpTransport();
    RuxAppFrameworkUnregisterUdpTransport();
}
}  // namespace
