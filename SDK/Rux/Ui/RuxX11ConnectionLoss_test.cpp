// The X server going away under a process whose threads each hold a connection of their own (the
// window loop, the screen detector, the capturers, the program's toolkit): every one of them finds
// the loss at about the same moment. The process ends once, with status 1 and the message of a
// lost connection; Xlib's own handling ran exit() on each of those threads at once, whose handlers
// then freed the C library's list of them twice (a double free, seen as a program that ended in a
// sanitizer report while it started).

#include <X11/Xlib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RuxChildProcess.h"
#include "RuxTestXServer.h"
#include "RuxUi.h"

namespace
{
constexpr int kRounds = 12;
constexpr int kConnectionThreads = 8;

// Each thread opens its connection, says so, and then waits for events that never come, as the
// screen detector does; the main thread does the same once the others are in place.
[[noreturn]] void RunChild(int ready)
{
    if (!RuxUiInitialize())
        _exit(90);
    auto open = []
    {
        Display* display = XOpenDisplay(nullptr);
        if (!display)
            _exit(91);
        XSelectInput(display, DefaultRootWindow(display), PropertyChangeMask);
        XSync(display, False);
        return display;
    };
    auto wait = [](Display* display)
    {
        for (;;)
        {
            XEvent event;
            XNextEvent(display, &event);
        }
    };
    std::atomic<int> opened{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kConnectionThreads; ++i)
        threads.emplace_back(
            [&]
            {
                Display* display = open();
                opened.fetch_add(1);
                wait(display);
            });
    Display* own = open();
    while (opened.load() < kConnectionThreads)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const char byte = 1;
    if (write(ready, &byte, 1) != 1)
        _exit(92);
    wait(own);
    _exit(93);
}

// The child's end: its exit status, or -1 when it did not end within the deadline (then killed)
// or ended by a signal.
int WaitForEnd(pid_t child)
{
    for (int step = 0; step < 60 * 50; ++step)
    {
        int status = 0;
        const pid_t got = waitpid(child, &status, WNOHANG);
        if (got == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1 - WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return -1000;
}
}  // namespace

TEST(RuxX11ConnectionLossTest, ThreadsThatLoseTheServerTogetherEndTheProcessOnce)
{
    for (int round = 0; round < kRounds; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        auto server = std::make_unique<RuxTestXServer>();
        ASSERT_TRUE(server->Running());
        char path[] = "/tmp/rux-x11-loss-XXXXXX";
        const int output = mkstemp(path);
        ASSERT_GE(output, 0);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            close(ready[0]);
            dup2(output, STDERR_FILENO);
            dup2(output, STDOUT_FILENO);
            RunChild(ready[1]);
        }
        close(ready[1]);
        close(output);
        pollfd wait = {ready[0], POLLIN, 0};
        char byte = 0;
        const bool inPlace =
            poll(&wait, 1, 60000) == 1 && read(ready[0], &byte, 1) == 1 && byte == 1;
        close(ready[0]);
        // The server goes while every connection waits on it.
        server.reset();
        const int status = WaitForEnd(child);
        const std::string text = ReadFileText(path);
        unlink(path);
        ASSERT_TRUE(inPlace) << text;
        EXPECT_EQ(status, 1) << text;
        EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text;
        EXPECT_NE(text.find("X connection to"), std::string::npos) << text;
        if (HasFailure())
            return;
    }
}
