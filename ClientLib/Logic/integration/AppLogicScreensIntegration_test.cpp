// The client core's list of local screens on a real X server with two X screens: what the screen
// manager finds at start, an xrandr mode change followed through the core's screen-changed event,
// and nothing followed once the core has stopped. Read as the information requests read it.

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "AppLogic.h"
#include "AppLogicSharing.h"
#include "AppLogicTestCore.h"
#include "RuxAppFramework.h"
#include "RuxChildProcess.h"
#include "RuxMutex.h"
#include "RuxTestClock.h"
#include "RuxTestPulseServer.h"
#include "RuxTestXServer.h"
#include "RuxThread.h"
// Last: the X headers define short macros (None, Status, Bool).
#include <X11/Xlib.h>

namespace
{
// One screen as LogicCopyLocalScreens gives it.
std::string ScreensListed(AppLogic* logic)
{
    AppWindowsAndDesktopsDesktops desktops{};
    if (!LogicCopyLocalScreens(logic, &desktops))
        return "unreadable";
    std::ostringstream out;
    for (uint32_t i = 0; i < desktops.count; ++i)
    {
        const AppLogicDesktopRect& r = desktops.rects[i];
        const AppLogicDesktopRect& w = desktops.workAreas[i];
        out << (i ? "|" : "") << desktops.ids[i] << " " << desktops.names[i] << " " << r.x << ","
            << r.y << "," << r.width << "x" << r.height << " work " << w.x << "," << w.y << ","
            << w.width << "x" << w.height << " dpi " << desktops.dpi[i].horizontal << ","
            << desktops.dpi[i].vertical << " primary " << int(desktops.dpi[i].primary);
    }
    return out.str();
}

// The server's own dots per inch of X screen `screen`, rounded up (from its millimetres).
std::string ServerDpi(int screen)
{
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return "no display";
    const auto dpi = [](int px, int mm)
    { return static_cast<long>(std::ceil(px * 25.4 / mm - 1e-9)); };
    const std::string out =
        std::to_string(dpi(DisplayWidth(d, screen), DisplayWidthMM(d, screen))) + "," +
        std::to_string(dpi(DisplayHeight(d, screen), DisplayHeightMM(d, screen)));
    XCloseDisplay(d);
    return out;
}

// The name xrandr gives the connected output of X screen `screen`.
std::string XrandrOutput(int screen)
{
    std::istringstream lines(
        CommandOutput("xrandr --screen " + std::to_string(screen) + " --query"));
    for (std::string line; std::getline(lines, line);)
        if (line.find(" connected") != std::string::npos)
            return line.substr(0, line.find(' '));
    return "";
}

TEST(AppLogicScreensIntegrationTest, TwoXScreensAndAModeChangeReachTheScreenList)
{
    RuxTestXServer server({{1280, 1024, 24}, {1024, 768, 24}});
    ASSERT_TRUE(server.Running());
    const std::string out =
        ::testing::TempDir() + "applogic_screens_xrandr_" + std::to_string(getpid()) + ".txt";
    const std::string output = XrandrOutput(0);
    ASSERT_FALSE(output.empty());
    // A mode for screen 0 to change to later.
    ASSERT_EQ(RunProgram({"xrandr", "--screen", "0", "--newmode", "800x600_screens", "40", "800",
                          "840", "968", "1056", "600", "601", "605", "628"},
                         out),
              0)
        << ReadFileText(out);
    ASSERT_EQ(RunProgram({"xrandr", "--screen", "0", "--addmode", output, "800x600_screens"}, out),
              0)
        << ReadFileText(out);

    // A sound server, so the core's device managers watch it rather than ALSA (whose detector
    // is slow to stop).
    RuxTestPulseServer pulse({"module-null-sink sink_name=screenspeaker",
                              "module-null-source source_name=screenmicrophone"});
    ASSERT_TRUE(pulse.Start());
    // What the client library initialises before it builds the core.
    ASSERT_TRUE(RuxAppFrameworkInitialize());
    struct Uninitialize
    {
        ~Uninitialize() { RuxAppFrameworkUninitialize(); }
    } uninitialize;
    AppLogicTestCore core;
    ASSERT_NE(core.logic(), nullptr);
    // Before the start the list is not offered.
    EXPECT_EQ(ScreensListed(core.logic()), "");
    ASSERT_TRUE(core.Start());
    const std::string first = "0:0 " + XrandrOutput(0) + " 0,0,1280x1024 work 0,0,1280x1024 dpi " +
                              ServerDpi(0) + " primary 1";
    const std::string second = "1:0 " + XrandrOutput(1) + " 0,0,1024x768 work 0,0,1024x768 dpi " +
                               ServerDpi(1) + " primary 0";
    EXPECT_EQ(ScreensListed(core.logic()), first + "|" + second);

    // Let the change detector select its events before the change.
    RuxThreadSleep(300 * 1000 * 1000);
    ASSERT_EQ(
        RunProgram({"xrandr", "--screen", "0", "--output", output, "--mode", "800x600_screens"},
                   out),
        0)
        << ReadFileText(out);
    // The server keeps its millimetres, so the DPI moves with the pixels.
    const std::string changed = "0:0 " + XrandrOutput(0) + " 0,0,800x600 work 0,0,800x600 dpi " +
                                ServerDpi(0) + " primary 1";
    std::string listed;
    EXPECT_TRUE(RuxTestWaitFor(
        [&] { return (listed = ScreensListed(core.logic())) == changed + "|" + second; }, 10000))
        << listed;

    // Stopped, the core follows no change and offers no list.
    ASSERT_TRUE(core.Stop());
    EXPECT_EQ(ScreensListed(core.logic()), "");
    ASSERT_EQ(
        RunProgram({"xrandr", "--screen", "0", "--output", output, "--mode", "1280x1024"}, out), 0)
        << ReadFileText(out);
    RuxThreadSleep(500 * 1000 * 1000);
    {
        // What the list still holds: screen 0 as it was changed.
        RuxMutexGuard guard(&core.logic()->screenListMutex);
        ASSERT_EQ(core.logic()->localScreenCount, 2u);
        const RuxRect& kept = core.logic()->localScreens[0].position;
        EXPECT_EQ(kept.right - kept.left, 800);
        EXPECT_EQ(kept.bottom - kept.top, 600);
    }
    core.Destruct();
    std::remove(out.c_str());
}
}  // namespace
