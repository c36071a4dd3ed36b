// The private X server: a display of its own per server, the screens asked for, DISPLAY set while
// it lives and restored after.

#include "RuxTestXServer.h"

#include <gtest/gtest.h>

#include <cstdlib>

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
}  // namespace
