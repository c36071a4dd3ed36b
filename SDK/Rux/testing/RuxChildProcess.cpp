#include "RuxChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

extern char** environ;

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& outputPath)
{
    if (argv.empty())
        return;
    // Everything the child needs is built before the fork: in a child of a program with several
    // threads only async-signal-safe calls are safe, and an allocation there can wait forever on
    // a lock another thread held at the fork.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const char* path = outputPath.c_str();
    pid_ = fork();
    if (pid_ != 0)
        return;
    const int out = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out >= 0)
    {
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
    }
    execvp(args[0], args.data());
    _exit(127);
}

bool ChildProcess::Running()
{
    if (pid_ <= 0)
        return false;
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == 0)
        return true;
    // Kept for Wait(): the child is reaped here and its status would be lost otherwise.
    exitStatus_ = (done > 0 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    pid_ = -1;
    return false;
}

void ChildProcess::Stop(int signal)
{
    if (pid_ <= 0)
        return;
    kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    exitStatus_ = -1;
}

int ChildProcess::Wait()
{
    if (pid_ <= 0)
        return exitStatus_;
    int status = 0;
    const pid_t done = waitpid(pid_, &status, 0);
    pid_ = -1;
    if (done <= 0 || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

pid_t SpawnWithOutput(const std::vector<std::string>& argv, const std::string& outputPath,
                      SpawnOutputOptions options)
{
    if (argv.empty())
        return -1;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return -1;
    pid_t pid = -1;
    const char* path = outputPath.c_str();
    const int mode = O_WRONLY | O_CREAT | (options.append ? O_APPEND : O_TRUNC);
    if (posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, path, mode, 0600) != 0 ||
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO) != 0 ||
        (options.noInput &&
         posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) != 0) ||
        posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int RunProgram(const std::vector<std::string>& argv, const std::string& outputPath)
{
    ChildProcess child(argv, outputPath);
    return child.Wait();
}

std::string ReadFileText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string CommandOutput(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
    return out;
}

bool HaveProgram(const char* name)
{
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}
