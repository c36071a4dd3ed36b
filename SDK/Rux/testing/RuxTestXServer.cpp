#include "RuxTestXServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <thread>
#include <utility>

namespace
{
// Xvfb writes the display number and a newline once it accepts clients.
std::string ReadDisplayNumber(int fd, int timeoutMilliseconds)
{
    std::string text;
    while (text.empty() || text.back() != '\n')
    {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMilliseconds) <= 0)
            return {};
        char buffer[16];
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n <= 0)
            return {};
        text.append(buffer, static_cast<size_t>(n));
    }
    text.pop_back();
    return text;
}

// Xvfb ends on SIGTERM only once it serves clients; one still starting (a loaded machine has
// taken more than ten seconds to load its GL driver) may not react for long, so it gets a few
// seconds before it is killed.
void StopServer(pid_t pid)
{
    kill(pid, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waitpid(pid, nullptr, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() >= end)
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
}  // namespace

RuxTestXServer::RuxTestXServer(std::vector<RuxTestXScreen> screens,
                               std::vector<std::string> extraArguments)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    // -noreset: a server resetting after its last client left refuses connections for a moment,
    // and tests connect and disconnect all the time.
    std::vector<std::string> argv = {"Xvfb",      "-displayfd", std::to_string(fds[1]),
                                     "-nolisten", "tcp",        "-noreset"};
    for (size_t i = 0; i < screens.size(); ++i)
    {
        argv.push_back("-screen");
        argv.push_back(std::to_string(i));
        argv.push_back(std::to_string(screens[i].width) + "x" + std::to_string(screens[i].height) +
                       "x" + std::to_string(screens[i].depth));
    }
    for (const char* a : {"-dpi", "96", "+extension", "GLX", "+extension", "RANDR"})
        argv.push_back(a);
    for (std::string& a : extraArguments) argv.push_back(std::move(a));

    // Everything the child needs is built before the fork, on the stack: a child of a program
    // with several threads may not allocate before it runs Xvfb (the allocator's lock may be held
    // by a thread that does not exist in the child).
    char* args[64] = {};
    const size_t count = std::min(argv.size(), std::size(args) - 1);
    for (size_t i = 0; i < count; ++i) args[i] = argv[i].data();
    pid_ = fork();
    if (pid_ == 0)
    {
        // Only the descriptor Xvfb reports on stays open across exec.
        fcntl(fds[1], F_SETFD, 0);
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0)
        {
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        execvp(args[0], args);
        _exit(127);
    }
    close(fds[1]);
    if (pid_ > 0)
    {
        // Generous: a start on a loaded machine has taken more than ten seconds.
        const std::string number = ReadDisplayNumber(fds[0], 60000);
        if (!number.empty())
            display_ = ":" + number;
    }
    close(fds[0]);
    if (display_.empty())
    {
        if (pid_ > 0)
            StopServer(pid_);
        pid_ = -1;
        return;
    }
    const char* previous = getenv("DISPLAY");
    hadDisplay_ = previous != nullptr;
    if (previous)
        previousDisplay_ = previous;
    setenv("DISPLAY", display_.c_str(), 1);
}

RuxTestXServer::~RuxTestXServer()
{
    if (pid_ <= 0)
        return;
    if (hadDisplay_)
        setenv("DISPLAY", previousDisplay_.c_str(), 1);
    else
        unsetenv("DISPLAY");
    StopServer(pid_);
}
