#pragma once
// Test support: a python script run as a child process that listens on a port of its own, reports
// it and its control port in its output file, and answers each line sent on its control socket
// with one line. The scripted conference manager and the scripted media proxy are driven this way.
// One thread at a time drives a peer (the control answers are read through one buffer).
//
// The script is started with posix_spawn, not fork: a forked copy of a test program under ASan
// write-protects every page of the parent, which then pays a page fault for each page it writes
// after the start (a large share of a test's time on a virtual machine).

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "RuxChildProcess.h"

class RuxCsScriptedPeer
{
public:
    // Starts argv with its output in /tmp/<name>_<pid>_<n>.txt and waits (a minute at most) until
    // the output holds readyFormat's two numbers: the listening port and the control port, in that
    // order when portFirst, else the other way round. Ready() tells whether it got that far.
    RuxCsScriptedPeer(const std::string& name, const std::vector<std::string>& argv,
                      const char* readyFormat, bool portFirst);
    ~RuxCsScriptedPeer();
    RuxCsScriptedPeer(const RuxCsScriptedPeer&) = delete;
    RuxCsScriptedPeer& operator=(const RuxCsScriptedPeer&) = delete;

    bool Ready() const { return control_ >= 0; }
    uint16_t Port() const { return port_; }
    std::string Address() const;  // "127.0.0.1:<port>"
    // The child's process (-1 once it ended).
    pid_t Pid() const { return pid_; }
    // One control line out, its answer back; "err" when the control socket fails.
    std::string Request(const std::string& line);
    // What the script printed so far.
    std::string Output() const;

    static std::string Hex(const std::string& bytes);
    static std::string Unhex(const std::string& hex);
    // Polls every 2 ms until predicate holds; false after the time given.
    static bool Poll(const std::function<bool()>& predicate, int milliseconds);

private:
    std::string outputPath_;
    pid_t pid_ = -1;
    int control_ = -1;
    std::string pending_;  // control bytes read past the last answer
    uint16_t port_ = 0;
};
