#pragma once
// Test support: a private X server (Xvfb) for tests of native windows. Xvfb chooses a free display
// number itself and reports it on a pipe (-displayfd), so test programs started side by side by
// ctest never share a server. While the server lives, DISPLAY names it in the test process (and in
// the programs the test runs); the destructor stops the server and restores DISPLAY.
//
// One server per test process is usual: RuxTestXServerEnvironment starts it before the first test
// and stops it after the last. A test that needs a different server (another depth) starts its own
// RuxTestXServer and so points DISPLAY there for its lifetime.

#include <sys/types.h>

#include <string>
#include <vector>

struct RuxTestXScreen
{
    int width;
    int height;
    int depth;
};

class RuxTestXServer
{
public:
    // extraArguments go after the usual ones ("-extension", "MIT-SHM" refuses shared memory).
    explicit RuxTestXServer(std::vector<RuxTestXScreen> screens = {{1280, 1024, 24}},
                            std::vector<std::string> extraArguments = {});
    ~RuxTestXServer();
    RuxTestXServer(const RuxTestXServer&) = delete;
    RuxTestXServer& operator=(const RuxTestXServer&) = delete;

    // False when Xvfb could not be started or reported no display.
    bool Running() const { return pid_ > 0 && !display_.empty(); }
    // ":N", the value DISPLAY holds while the server lives.
    const std::string& Display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
    std::string previousDisplay_;
    bool hadDisplay_ = false;
};
