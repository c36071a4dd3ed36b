// The router address families through the system resolver: numeric addresses, and names that a
// hosts file of the test's own maps to both families or to IPv6 only. The hosts file is bound
// over /etc/hosts in a child process inside user and mount namespaces of its own, so the machine's
// file is untouched and no name goes to DNS.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "AppLogicCall.h"
#include "AppLogicTestCore.h"
#include "RuxAllocator.h"

namespace
{
// Runs body in a forked child under the hosts file; the child's exit code is body's result, 77
// when the namespaces cannot be made on this machine.
int RunUnderHostsFile(const std::string& hosts, int (*body)())
{
    char path[] = "/tmp/call-hosts-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return -1;
    if (write(fd, hosts.data(), hosts.size()) != static_cast<ssize_t>(hosts.size()))
        return -1;
    close(fd);
    const pid_t child = fork();
    if (child == 0)
    {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(path, "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
            _exit(77);
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    unlink(path);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int Families()
{
    RuxAllocator* a = RuxAllocatorGetDefault();
    // Each wrong answer gives its own code.
    if (GetRouterAddressFamily(a, "scip:127.0.0.1:5060;transport=TCP") != 2)
        return 1;
    if (GetRouterAddressFamily(a, "scip:[::1]:5060;transport=TCP") != 10)
        return 2;
    if (GetRouterAddressFamily(a, "scip:dual.call-test:5060;transport=TLS") != 11)
        return 3;
    if (GetRouterAddressFamily(a, "scip:six.call-test:5060") != 10)
        return 4;
    if (GetRouterAddressFamily(a, "scip:four.call-test") != 2)
        return 5;
    return 0;
}
}  // namespace

TEST(CallResolver, RouterAddressFamiliesThroughAHostsFile)
{
    // The core's construction initialises the runtime the resolver runs on.
    AppLogicTestCore core;
    const int result = RunUnderHostsFile(
        "127.0.0.1 localhost\n"
        "127.0.0.1 dual.call-test\n"
        "::1 dual.call-test\n"
        "::1 six.call-test\n"
        "127.0.0.1 four.call-test\n",
        Families);
    if (result == 77)
        GTEST_SKIP() << "user and mount namespaces are not available";
    EXPECT_EQ(0, result);
}
