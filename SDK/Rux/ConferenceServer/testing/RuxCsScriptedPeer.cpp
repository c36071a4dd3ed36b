#include "RuxCsScriptedPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace
{
// A program that does not print its line in this time counts as not started. The wait ends as
// soon as the line is there or the child has ended, so only a slow start waits long; 10 s (what
// it was) is a start a loaded machine can miss: an interpreter, a sanitized program's libraries.
constexpr int kStartMilliseconds = 60000;

// Waits until ready() holds, re-checking it whenever the file changes (inotify) instead of reading
// the file every few milliseconds while the interpreter starts; false after the time given or once
// the child has ended.
bool WaitForOutput(int notify, pid_t* pid, const std::function<bool()>& ready, int milliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!ready())
    {
        int status = 0;
        if (waitpid(*pid, &status, WNOHANG) == *pid)
        {
            *pid = -1;
            return ready();
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            return false;
        // A child that ends writes nothing more: look again now and then.
        pollfd fd = {notify, POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(std::min<long long>(left, 100))) > 0)
        {
            char events[4096];
            while (read(notify, events, sizeof events) > 0)
            {
            }
        }
    }
    return true;
}
}  // namespace

RuxCsScriptedPeer::RuxCsScriptedPeer(const std::string& name, const std::vector<std::string>& argv,
                                     const char* readyFormat, bool portFirst)
{
    static int counter = 0;
    outputPath_ =
        "/tmp/" + name + "_" + std::to_string(getpid()) + "_" + std::to_string(counter++) + ".txt";
    // The file exists before the child writes it, so that it can be watched from the start.
    const int file = open(outputPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file >= 0)
        close(file);
    const int notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    const bool watching = notify >= 0 && inotify_add_watch(notify, outputPath_.c_str(),
                                                           IN_MODIFY | IN_CLOSE_WRITE) >= 0;
    pid_ = SpawnWithOutput(argv, outputPath_);
    unsigned first = 0;
    unsigned second = 0;
    // A whole line; it may follow others the program or its libraries printed first (a
    // sanitizer's notice, an interpreter's warning).
    const auto ready = [&]
    {
        const std::string text = ReadFileText(outputPath_);
        for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
            if (std::sscanf(text.substr(at, end - at).c_str(), readyFormat, &first, &second) == 2)
                return true;
        return false;
    };
    const bool started =
        pid_ > 0 && (watching ? WaitForOutput(notify, &pid_, ready, kStartMilliseconds)
                              : Poll(ready, kStartMilliseconds));
    if (notify >= 0)
        close(notify);
    if (!started)
        return;
    port_ = static_cast<uint16_t>(portFirst ? first : second);
    const unsigned controlPort = portFirst ? second : first;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(controlPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        control_ = fd;
    else if (fd >= 0)
        close(fd);
}

RuxCsScriptedPeer::~RuxCsScriptedPeer()
{
    if (control_ >= 0)
        close(control_);
    if (pid_ > 0)
    {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    std::remove(outputPath_.c_str());
}

std::string RuxCsScriptedPeer::Address() const
{
    return "127.0.0.1:" + std::to_string(port_);
}

std::string RuxCsScriptedPeer::Request(const std::string& line)
{
    if (control_ < 0)
        return "err";
    const std::string out = line + "\n";
    if (send(control_, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size()))
        return "err";
    // Answers run to kilobytes of hex: read them in blocks, not byte by byte.
    size_t end;
    while ((end = pending_.find('\n')) == std::string::npos)
    {
        char block[16384];
        const ssize_t n = recv(control_, block, sizeof block, 0);
        if (n <= 0)
            return "err";
        pending_.append(block, static_cast<size_t>(n));
    }
    std::string answer = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    return answer;
}

std::string RuxCsScriptedPeer::Output() const
{
    return ReadFileText(outputPath_);
}

std::string RuxCsScriptedPeer::Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes)
    {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string RuxCsScriptedPeer::Unhex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

bool RuxCsScriptedPeer::Poll(const std::function<bool()>& predicate, int milliseconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!predicate())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
