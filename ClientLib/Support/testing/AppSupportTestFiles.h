#pragma once
// Test support of the client library's support module: a temporary directory per test, file
// helpers, and a child process whose standard output a test reads.

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace appsupport
{
// A fresh directory under the test temporary folder, removed with everything in it.
class TempDir
{
public:
    TempDir()
    {
        std::string pattern =
            std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/appsupport_XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr)
            path_ = pattern + "/";
    }
    ~TempDir()
    {
        if (!path_.empty())
            (void)!system(("rm -rf '" + path_ + "'").c_str());
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // Ends with "/".
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

inline std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteAll(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Names in the directory (without "." and ".."), in byte order.
inline std::vector<std::string> ListNames(const std::string& directory)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(directory.c_str()))
    {
        while (const dirent* e = readdir(d))
        {
            const std::string name = e->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Runs body in a forked child with standard output into a file and answers what it printed.
// The child ends with _exit, so nothing of the test framework runs twice.
inline std::string ChildStdout(const std::function<void()>& body)
{
    char path[] = "/tmp/appsupport_stdout_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return "<mkstemp failed>";
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0)
    {
        dup2(fd, STDOUT_FILENO);
        body();
        fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(fd);
    std::string out = ReadAll(path);
    unlink(path);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        out += "<child failed>";
    return out;
}
}  // namespace appsupport
