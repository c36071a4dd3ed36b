#pragma once
// Test support: one real PulseAudio daemon per test (or suite), in user mode with its own HOME,
// XDG_RUNTIME_DIR and native socket under a fresh directory, without shared memory, idle exit or
// autospawn. While it lives PULSE_SERVER points at it. The modules a test names are loaded at
// start; pactl runs against it; a CLI socket takes batches of commands.

#include <memory>
#include <string>
#include <vector>

#include "RuxChildProcess.h"

class RuxTestPulseServer
{
public:
    // modules: "<module> <arguments>" lines for -L, where "%T" stands for the server's directory.
    explicit RuxTestPulseServer(const std::vector<std::string>& modules);
    ~RuxTestPulseServer();
    RuxTestPulseServer(const RuxTestPulseServer&) = delete;
    RuxTestPulseServer& operator=(const RuxTestPulseServer&) = delete;

    // Starts the daemon and waits (real clock, up to 10 s) until it answers "pactl info".
    bool Start();
    void Stop();
    const std::string& Directory() const { return directory_; }
    std::string Socket() const { return directory_ + "/native"; }
    // Runs pactl with the arguments; answers its exit status, output in *output when given.
    int Pactl(const std::string& arguments, std::string* output = nullptr) const;
    // Loads module-cli-protocol-unix once and writes the lines to it; true when all were sent and
    // the server closed the session.
    bool Cli(const std::vector<std::string>& lines);
    // The index pactl reports for a source or sink name, -1 when not listed.
    long SourceIndex(const std::string& name) const;

    // A module-null-sink line with norewinds=1 added (see there); any other line as given.
    static std::string RealTimeNullSink(const std::string& module);

private:
    std::vector<std::string> modules_;
    std::string directory_;
    std::unique_ptr<ChildProcess> daemon_;
    bool cliLoaded_ = false;
};
