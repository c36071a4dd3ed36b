// The spawned child's output file and input, as the child itself reports them.

#include "RuxChildProcess.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace
{
std::string SpawnOutputPath(const char* name)
{
    return "/tmp/RuxChildProcess_" + std::to_string(getpid()) + "_" + name + ".txt";
}

// The child's exit status, -1 when it did not exit normally.
int Reaped(pid_t pid)
{
    int status = 0;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}
}  // namespace

TEST(RuxChildProcess, SpawnedOutputIsEmptiedFirstOrAppendedTo)
{
    const std::string path = SpawnOutputPath("output");
    std::ofstream(path) << "before\n";
    // Both streams land in the file.
    const std::vector<std::string> both = {"/bin/sh", "-c", "echo out; echo err >&2"};
    EXPECT_EQ(0, Reaped(SpawnWithOutput(both, path)));
    EXPECT_EQ("out\nerr\n", ReadFileText(path));
    EXPECT_EQ(0, Reaped(SpawnWithOutput(both, path, {.append = true})));
    EXPECT_EQ("out\nerr\nout\nerr\n", ReadFileText(path));
    unlink(path.c_str());
}

TEST(RuxChildProcess, SpawnedChildReadsNothingWhenAsked)
{
    const std::string path = SpawnOutputPath("input");
    // The child tells where its input comes from.
    const std::vector<std::string> input = {"/bin/sh", "-c", "readlink /proc/self/fd/0"};
    EXPECT_EQ(0, Reaped(SpawnWithOutput(input, path, {.noInput = true})));
    EXPECT_EQ("/dev/null\n", ReadFileText(path));
    int ends[2];
    ASSERT_EQ(0, pipe(ends));
    const int saved = dup(STDIN_FILENO);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(STDIN_FILENO, dup2(ends[0], STDIN_FILENO));
    const pid_t inherits = SpawnWithOutput(input, path);
    dup2(saved, STDIN_FILENO);
    close(saved);
    close(ends[0]);
    close(ends[1]);
    EXPECT_EQ(0, Reaped(inherits));
    EXPECT_EQ(0u, ReadFileText(path).rfind("pipe:", 0)) << ReadFileText(path);
    unlink(path.c_str());
}

TEST(RuxChildProcess, SpawnOfAMissingProgramFails)
{
    const std::string path = SpawnOutputPath("missing");
    EXPECT_EQ(-1, SpawnWithOutput({}, path));
    EXPECT_EQ(-1, SpawnWithOutput({"/nonexistent/program"}, path));
    unlink(path.c_str());
}
