#pragma once
// Test support: one disabled test of the running test program, run as a child in a network
// namespace of its own with only lo up, where it may bind, crowd or miss what the machine's
// network has without troubling other programs.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "RuxChildProcess.h"

inline void RuxTestRunInOwnNetworkNamespace(const char* test)
{
    ASSERT_TRUE(HaveProgram("unshare"));
    ASSERT_TRUE(HaveProgram("ip"));
    char self[4096] = {0};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string out =
        ::testing::TempDir() + "namespace-child-" + std::to_string(getpid()) + ".txt";
    const std::string command = std::string("ip link set lo up || exit 1; exec '") + self +
                                "' --gtest_also_run_disabled_tests --gtest_filter=" + test;
    ChildProcess child({"unshare", "-n", "sh", "-c", command}, out);
    const int status = child.Wait();
    const std::string text = ReadFileText(out);
    unlink(out.c_str());
    EXPECT_EQ(status, 0) << text;
    EXPECT_NE(text.find("[  PASSED  ] 1 test"), std::string::npos) << text;
}
