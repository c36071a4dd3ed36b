// The process-wide PulseAudio-or-ALSA choice. Each case runs in a process of its own: the test
// starts this program again with the case's filter and environment, and the case's body (a
// disabled test, run only that way) reports through its exit status.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "RuxAudioCapturerManager.h"
#include "RuxAudioManagerPulse.h"
#include "RuxChildProcess.h"
#include "RuxDeviceManagerTesting.h"
#include "RuxLogCapture.h"
#include "RuxOs.h"
#include "RuxTestClock.h"
#include "RuxTestPath.h"
#include "RuxTestPulseServer.h"
#include "RuxUtils.h"

namespace
{
std::string SelfPath()
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    path[n > 0 ? n : 0] = '\0';
    return path;
}

// Runs one child case with extra environment; answers its exit status and output.
int RunCase(const std::string& name, const std::vector<std::string>& environment,
            std::string* output)
{
    const std::string log = "/tmp/rux-choice-" + std::to_string(getpid()) + "-" + name + ".log";
    std::vector<std::string> argv = {"env", "-u", "NABRO_AUDIO_FRAMEWORK"};
    argv.insert(argv.end(), environment.begin(), environment.end());
    argv.push_back(SelfPath());
    argv.push_back("--gtest_also_run_disabled_tests");
    argv.push_back("--gtest_filter=DISABLED_PulseChoiceChild." + name);
    const int status = RunProgram(argv, log);
    *output = ReadFileText(log);
    unlink(log.c_str());
    return status;
}

struct Modules
{
    Modules()
    {
        EXPECT_TRUE(RuxUtilsInitialize());
        EXPECT_TRUE(RuxOsInitialize());
    }
    ~Modules()
    {
        RuxOsUninitialize();
        RuxUtilsUninitialize();
    }
};

size_t Capturers()
{
    RuxVector_RuxAudioDeviceInfo list;
    RuxVectorConstructDefault(&list, RuxAllocatorGetDefault());
    RuxAudioManagerPulseGetCapturerDeviceList(RuxAudioManagerPulseGetInstance(), &list);
    const size_t n = RuxVectorSize(&list);
    RuxVectorDestruct(&list);
    return n;
}

bool RuxTestWaitForCapturers()
{
    return RuxTestWaitFor([] { return Capturers() == 1; });
}

TEST(DISABLED_PulseChoiceChild, EnvironmentSelectsAlsa)
{
    Modules modules;
    LogCapture log;
    EXPECT_FALSE(RuxAudioManagerPulseInitialize());
    EXPECT_FALSE(RuxAudioManagerPulseInitialize());
    EXPECT_EQ(RuxAudioManagerPulseGetInstance(), nullptr);
    EXPECT_EQ(log.CountLevel(RUX_LOG_ERROR), 0u);  // the server was not tried
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "could not be initialized"), 0u);
}

TEST(DISABLED_PulseChoiceChild, LibraryWithoutTheFunctions)
{
    Modules modules;
    // Every listed function but one. The library keeps the name's pointer until it is reset below.
    const std::string lackingPath = RuxTestPath(RUX_TEST_PULSE_LACKING);
    void* lacking = dlopen(lackingPath.c_str(), RTLD_LAZY);
    ASSERT_NE(lacking, nullptr) << dlerror();
    EXPECT_NE(dlsym(lacking, "pa_context_new"), nullptr);
    EXPECT_EQ(dlsym(lacking, "pa_proplist_gets"), nullptr);
    dlclose(lacking);
    RuxAudioManagerPulseSetLibraryNameForTest(lackingPath.c_str());
    {
        LogCapture log;
        EXPECT_FALSE(RuxAudioManagerPulseInitialize());
        EXPECT_EQ(log.Count(RUX_LOG_INFO, "Pulse Audio library could not be initialized"), 1u);
    }
    LogCapture log;
    RuxAudioManagerPulseSetLibraryNameForTest(nullptr);
    EXPECT_FALSE(RuxAudioManagerPulseInitialize());  // remembered: the real library is not tried
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "could not be initialized"), 0u);

    // The microphones then run on ALSA.
    ASSERT_TRUE(RuxAudioCapturerManagerInitialize());
    EXPECT_FALSE(RuxAudioCapturerIsPulseAudioBackEndForTest());
    RuxAudioCapturerManager handle;
    RuxAudioCapturerManagerConstruct(&handle, nullptr);
    RuxTestClock clock;
    ASSERT_TRUE(RuxAudioCapturerManagerStart(&handle, nullptr, nullptr));
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Audio framework: ALSA"), 1u);
    ASSERT_TRUE(clock.WaitForIdle(1));  // the detector's first pass is done
    // Start's listing and that pass: ALSA finds no card here, said once.
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "No audio capturer found"), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "No audio capturer found"), 1u);
    // The stop cuts the detector's 5 s sleep short; the clock is moved only should it not.
    std::atomic<bool> stopped{false};
    std::thread stopper(
        [&]
        {
            RuxAudioCapturerManagerStop(&handle);
            stopped = true;
        });
    while (!stopped.load())
    {
        clock.AdvanceSeconds(5);
        RuxTestWaitFor([&] { return stopped.load(); }, 100);
    }
    stopper.join();
    RuxAudioCapturerManagerUninitialize();
}

TEST(DISABLED_PulseChoiceChild, NoServerFailsOnceAndForAll)
{
    Modules modules;
    LogCapture log;
    EXPECT_FALSE(RuxAudioManagerPulseInitialize());
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Failed to construct PulseAudio Manager"), 1u);
    const size_t lines = log.CountLevel(RUX_LOG_DEBUG) + log.CountLevel(RUX_LOG_ERROR);
    EXPECT_FALSE(RuxAudioManagerPulseInitialize());
    EXPECT_EQ(log.CountLevel(RUX_LOG_DEBUG) + log.CountLevel(RUX_LOG_ERROR), lines);
}

TEST(DISABLED_PulseChoiceChild, InitialiseAgainAfterUninitialise)
{
    Modules modules;
    ASSERT_TRUE(RuxAudioManagerPulseInitialize());
    EXPECT_TRUE(RuxAudioManagerPulseInitialize());
    EXPECT_TRUE(RuxTestWaitForCapturers());
    RuxAudioManagerPulseUninitialize();
    EXPECT_EQ(RuxAudioManagerPulseGetInstance(), nullptr);
    RuxAudioManagerPulseUninitialize();
    ASSERT_TRUE(RuxAudioManagerPulseInitialize());
    EXPECT_TRUE(RuxTestWaitForCapturers());
    RuxAudioManagerPulseUninitialize();
}

TEST(PulseChoiceTest, EachCaseInAProcessOfItsOwn)
{
    RuxTestPulseServer server({"module-null-source source_name=nullsrc"});
    ASSERT_TRUE(server.Start());
    const std::string reachable = "PULSE_SERVER=unix:" + server.Socket();
    const std::string nowhere = "PULSE_SERVER=unix:" + server.Directory() + "/nothing";
    struct Case
    {
        const char* name;
        std::vector<std::string> environment;
    } cases[] = {
        {"EnvironmentSelectsAlsa", {"NABRO_AUDIO_FRAMEWORK=alsa", nowhere}},
        {"EnvironmentSelectsAlsa", {"NABRO_AUDIO_FRAMEWORK=ALSA", nowhere}},
        {"EnvironmentSelectsAlsa", {"NABRO_AUDIO_FRAMEWORK=Alsa", nowhere}},
        {"LibraryWithoutTheFunctions", {reachable}},
        {"NoServerFailsOnceAndForAll", {nowhere}},
        {"InitialiseAgainAfterUninitialise", {reachable}},
    };
    for (const Case& k : cases)
    {
        std::string output;
        EXPECT_EQ(RunCase(k.name, k.environment, &output), 0) << k.name << "\n" << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << k.name << "\n"
                                                                         << output;
    }
}
}  // namespace
