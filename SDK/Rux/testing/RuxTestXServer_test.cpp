// The private X server: a display of its own per server, the screens asked for, DISPLAY set while
// it lives and restored after.

#include "RuxTestXServer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "RuxChildProcess.h"

namespace
{
TEST(RuxTestXServerTest, ServesTheScreensAskedForUnderItsOwnDisplay)
{
    setenv("DISPLAY", ":unused", 1);
    {
        RuxTestXServer first({{640, 480, 24}, {320, 200, 16}});
        ASSERT_TRUE(first.Running());
        EXPECT_EQ(first.Display(), getenv("DISPLAY"));
        RuxTestXServer second;
        ASSERT_TRUE(second.Running());
        EXPECT_NE(first.Display(), second.Display());
        EXPECT_EQ(second.Display(), getenv("DISPLAY"));

        const std::string info = CommandOutput("xdpyinfo -display " + first.Display());
        EXPECT_NE(info.find("number of screens:    2"), std::string::npos) << info;
        EXPECT_NE(info.find("dimensions:    640x480 pixels"), std::string::npos);
        EXPECT_NE(info.find("dimensions:    320x200 pixels"), std::string::npos);
        EXPECT_NE(info.find("depth of root window:    16 planes"), std::string::npos);
        EXPECT_NE(info.find("resolution:    96x96 dots per inch"), std::string::npos);
        EXPECT_NE(info.find("RANDR"), std::string::npos);
    }
    EXPECT_STREQ(getenv("DISPLAY"), ":unused");
    unsetenv("DISPLAY");
}

// A server that does not end on SIGTERM (Xvfb still loading its driver on a busy machine) is
// killed: the stop returns and leaves no process behind.
TEST(RuxTestXServerTest, AServerDeafToTheStopIsKilled)
{
    char folder[] = "/tmp/rux-fake-xvfb-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string dir = folder;
    const std::string pidFile = dir + "/pid";
    {
        std::ofstream script(dir + "/Xvfb");
        // -displayfd N is the first pair of arguments; report display 99 there, then sleep
        // through SIGTERM.
        script << "#!/bin/sh\ntrap '' TERM\necho $$ > " << pidFile
               << "\necho 99 >&$2\nwhile :; do sleep 1; done\n";
    }
    ASSERT_EQ(chmod((dir + "/Xvfb").c_str(), 0755), 0);
    const std::string path = getenv("PATH");
    setenv("PATH", (dir + ":" + path).c_str(), 1);
    pid_t pid = 0;
    {
        RuxTestXServer deaf;
        setenv("PATH", path.c_str(), 1);
        ASSERT_TRUE(deaf.Running());
        EXPECT_EQ(deaf.Display(), ":99");
        std::ifstream(pidFile) >> pid;
        ASSERT_GT(pid, 0);
    }
    EXPECT_NE(kill(pid, 0), 0) << "the deaf server still runs";
    EXPECT_EQ(system(("rm -rf " + dir).c_str()), 0);
    unsetenv("DISPLAY");
}
}  // namespace
