#pragma once
// Test support: outside programs started by tests (servers, dissectors, converters). A ChildProcess
// runs argv with its output in a file and is stopped with a signal; RunProgram runs one to its end.

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <vector>

// A child process started with argv (searched on PATH), stdout and stderr to outputPath.
class ChildProcess
{
public:
    ChildProcess(const std::vector<std::string>& argv, const std::string& outputPath);
    ~ChildProcess() { Stop(SIGTERM); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Running();
    // Sends the signal and reaps the child; nothing when it has already ended.
    void Stop(int signal);
    // Waits for the child to end by itself; answers its exit status (-1 when it did not exit
    // normally or was never started). After Running() has seen the end, answers that status.
    int Wait();

private:
    pid_t pid_ = -1;
    int exitStatus_ = -1;
};

// How SpawnWithOutput opens the output file and what the child reads.
struct SpawnOutputOptions
{
    // Appends to the file (several children sharing one log) instead of emptying it first.
    bool append = false;
    // Gives the child /dev/null as its input instead of this program's.
    bool noInput = false;
};

// Starts argv (searched on PATH) with posix_spawn, stdout and stderr to outputPath; the child's
// pid, or -1. Unlike a fork, a spawn does not make a large sanitized parent pay a page fault for
// each page it writes afterwards.
pid_t SpawnWithOutput(const std::vector<std::string>& argv, const std::string& outputPath,
                      SpawnOutputOptions options = {});
// Runs argv to its end with stdout and stderr to outputPath; answers the exit status, 127 when
// the program could not be started.
int RunProgram(const std::vector<std::string>& argv, const std::string& outputPath);
// The whole content of a file ("" when it cannot be read).
std::string ReadFileText(const std::string& path);
// Runs a shell command and answers what it printed on stdout.
std::string CommandOutput(const std::string& command);
// True when the program is found on PATH.
bool HaveProgram(const char* name);
