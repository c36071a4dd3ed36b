// Runs the built install helper as an installer would and plays the client's helper endpoint with
// a real UDP socket on 127.0.0.1:63457.

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "RuxTestPath.h"

extern char** environ;

namespace
{
using Clock = std::chrono::steady_clock;

constexpr uint16_t kClientPort = 63457;

// A started helper: its standard output is read from a pipe when it is waited for.
struct HelperRun
{
    pid_t pid = -1;
    int output = -1;
    Clock::time_point started;
    std::string directory;

    bool Start(const std::vector<std::string>& arguments)
    {
        char pattern[] = "/tmp/NabroInstallHelperXXXXXX";
        if (!mkdtemp(pattern))
            return false;
        directory = pattern;
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
        posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
        // The working folder shows whether a log file gets created.
        posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
        const std::string program = RuxTestPath(NABRO_INSTALL_HELPER_PATH);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        started = Clock::now();
        const int error =
            posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(pipeEnds[1]);
        output = pipeEnds[0];
        return error == 0;
    }

    // Reads the output to its end and reaps the process.
    bool Finish(std::string* text, int* status, Clock::duration* lasted)
    {
        char buffer[512];
        for (ssize_t n; (n = read(output, buffer, sizeof buffer)) > 0;)
            text->append(buffer, static_cast<size_t>(n));
        close(output);
        const bool reaped = waitpid(pid, status, 0) == pid;
        *lasted = Clock::now() - started;
        return reaped;
    }

    // The working folder's entries besides "." and "..".
    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        if (DIR* d = opendir(directory.c_str()))
        {
            while (dirent* e = readdir(d))
            {
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                    names.push_back(e->d_name);
            }
            closedir(d);
        }
        return names;
    }
    ~HelperRun()
    {
        for (const std::string& name : Files()) unlink((directory + "/" + name).c_str());
        rmdir(directory.c_str());
    }
};

TEST(InstallHelper, SendsTheQuitCommandOnceAndExitsZeroWithOrWithoutAListener)
{
    const int client = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(client, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kClientPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
        << "port " << kClientPort << " is taken";

    HelperRun withClient;
    ASSERT_TRUE(withClient.Start({"a", "b c"}));
    pollfd entry{client, POLLIN, 0};
    ASSERT_EQ(poll(&entry, 1, 30000), 1) << "no datagram";
    char datagram[64];
    sockaddr_in source{};
    socklen_t sourceLength = sizeof source;
    const ssize_t n = recvfrom(client, datagram, sizeof datagram, 0,
                               reinterpret_cast<sockaddr*>(&source), &sourceLength);
    ASSERT_EQ(n, 22);
    EXPECT_EQ(std::string(datagram, 22), "rux://127.0.0.1:1/quit");
    EXPECT_EQ(ntohl(source.sin_addr.s_addr), INADDR_LOOPBACK);
    close(client);

    // Nothing listens now; the second run overlaps the first one's five-second wait.
    HelperRun withoutClient;
    ASSERT_TRUE(withoutClient.Start({}));

    std::string output;
    int status = -1;
    Clock::duration lasted{};
    ASSERT_TRUE(withClient.Finish(&output, &status, &lasted));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_GE(lasted, std::chrono::milliseconds(4900));
    EXPECT_EQ(output, "main(): argv[0] = " + RuxTestPath(NABRO_INSTALL_HELPER_PATH) +
                          "\nmain(): argv[1] = a\nmain(): argv[2] = b c\n");
    EXPECT_TRUE(withClient.Files().empty());

    output.clear();
    ASSERT_TRUE(withoutClient.Finish(&output, &status, &lasted));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_GE(lasted, std::chrono::milliseconds(4900));
    EXPECT_EQ(output, "main(): argv[0] = " + RuxTestPath(NABRO_INSTALL_HELPER_PATH) + "\n");
    EXPECT_TRUE(withoutClient.Files().empty());
}
}  // namespace
