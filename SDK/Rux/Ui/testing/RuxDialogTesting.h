#pragma once
// Test support for the diagnostic windows: a QApplication per test suite on a chosen platform,
// waits that keep the GUI thread's events flowing, and the X server's own view of a window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "RuxChildProcess.h"

// Makes the process's QApplication on the calling thread for the given platform ("offscreen" or
// "xcb"); the X server for "xcb" must be running already (DISPLAY set).
inline std::unique_ptr<QApplication> RuxTestMakeApplication(const char* platform)
{
    setenv("QT_QPA_PLATFORM", platform, 1);
    // No session bus: the xcb platform would otherwise start a bus connection thread (and
    // libdbus's autolaunch) whose blocks outlive the program.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    setenv("QT_ACCESSIBILITY", "0", 1);
    static int argc = 1;
    static char name[] = "RuxDialogTest";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QApplication>(argc, argv);
}

// Runs the GUI thread's events until done() holds or about 10 s have passed; answers done().
inline bool RuxTestProcessEventsUntil(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        if (QCoreApplication::instance() != nullptr)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Delivers a closed window's deferred deletion.
inline void RuxTestFlushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// What xwininfo reports of a window: size and map state ("IsViewable", "IsUnMapped").
struct RuxTestXWindowInfo
{
    int width = -1;
    int height = -1;
    std::string mapState;
};

inline RuxTestXWindowInfo RuxTestXWinInfo(unsigned long windowId)
{
    RuxTestXWindowInfo info;
    const std::string out = CommandOutput("xwininfo -id " + std::to_string(windowId) + " 2>&1");
    std::smatch m;
    if (std::regex_search(out, m, std::regex("Width: (\\d+)")))
        info.width = std::stoi(m[1]);
    if (std::regex_search(out, m, std::regex("Height: (\\d+)")))
        info.height = std::stoi(m[1]);
    if (std::regex_search(out, m, std::regex("Map State: (\\w+)")))
        info.mapState = m[1];
    return info;
}
