// The machine's addresses as the core collects them, in a network namespace the test makes: a
// veth pair with 10.200.0.2/24 and fd00::2/64 against what `ip -o addr` lists, an address added
// to it reaching the core through the interface manager (out-event 2860), the manager reset while
// idle and registered, and the pending change kept during a call.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>

#include "AppLogicSession.h"
#include "AppLogicTestCore.h"
#include "AppLogicTransports.h"
#include "NabroClientCodes.h"
#include "RuxAppFramework.h"
#include "RuxLogCapture.h"
#include "RuxNetworkInterface.h"
#include "RuxSocketAddress.h"
#include "RuxTestClock.h"
#include "RuxTestXServer.h"

namespace
{
int NamespaceSh(const std::string& command)
{
    return system((command + " >/dev/null 2>&1").c_str());
}

std::string NamespaceOutput(const std::string& command)
{
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r"))
    {
        char buffer[512];
        while (fgets(buffer, sizeof buffer, pipe)) text += buffer;
        pclose(pipe);
    }
    return text;
}

// lo up and the veth pair v0/v1 with the test's addresses on v0.
bool NamespaceMakeDevices()
{
    return unshare(CLONE_NEWNET) == 0 && NamespaceSh("ip link set lo up") == 0 &&
           NamespaceSh("ip link add v0 type veth peer name v1") == 0 &&
           NamespaceSh("ip addr add 10.200.0.2/24 dev v0") == 0 &&
           NamespaceSh("ip addr add fd00::2/64 dev v0 nodad") == 0 &&
           NamespaceSh("ip link set v1 up") == 0 && NamespaceSh("ip link set v0 up") == 0;
}

bool NamespacesAvailable()
{
    const pid_t child = fork();
    if (child == 0)
        _exit(NamespaceMakeDevices() ? 0 : 1);
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// The global addresses `ip -o addr` lists for v0, as their bytes.
std::set<std::string> NamespaceIpAddresses()
{
    std::set<std::string> out;
    std::istringstream lines(NamespaceOutput("ip -o addr show dev v0 scope global 2>/dev/null"));
    std::string line;
    while (std::getline(lines, line))
    {
        std::istringstream words(line);
        std::string index, name, family, address;
        words >> index >> name >> family >> address;
        address = address.substr(0, address.find('/'));
        unsigned char bytes[16] = {};
        const int af = family == "inet6" ? AF_INET6 : AF_INET;
        if (inet_pton(af, address.c_str(), bytes) == 1)
            out.emplace(reinterpret_cast<char*>(bytes), af == AF_INET ? 4 : 16);
    }
    return out;
}

std::set<std::string> NamespaceCoreAddresses(AppLogic* logic)
{
    RuxSocketAddress copy[APP_LOGIC_VALID_ADDRESS_COUNT];
    const uint32_t count = LogicCopyValidAddresses(logic, copy);
    std::set<std::string> out;
    for (uint32_t i = 0; i < count; ++i)
    {
        const RuxIpAddress* ip = RuxSocketAddressGetIpAddress(&copy[i]);
        out.emplace(reinterpret_cast<const char*>(RuxIpAddressGetBytes(ip)),
                    RuxIpAddressIsV4(ip) ? 4 : 16);
    }
    return out;
}

// The child writes each check's text to this pipe as it begins it, so that the parent can tell
// where a child that failed, hung or was killed stood.
int g_namespaceSteps = -1;

void NamespaceStep(const char* text)
{
    if (g_namespaceSteps < 0)
        return;
    const std::string line = std::string(text) + "\n";
    if (write(g_namespaceSteps, line.data(), line.size()) < 0)
    {
    }
}

#define NAMESPACE_CHECK(condition)                                       \
    do                                                                   \
    {                                                                    \
        NamespaceStep(#condition);                                       \
        if (!(condition))                                                \
        {                                                                \
            fprintf(stderr, "namespace check failed: %s\n", #condition); \
            _exit(1);                                                    \
        }                                                                \
    } while (0)

// The last line the child wrote to the step pipe ("" for none); reads what is there, never waits.
std::string NamespaceLastStep(int fd)
{
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    const size_t at = text.rfind('\n');
    return at == std::string::npos ? text : text.substr(at + 1);
}

// The last 2860's count.
uint32_t NamespaceLastCount(AppLogicTestCore& core)
{
    uint32_t count = 0;
    for (const AppLogicRecordedEvent& e : core.recorder().Events())
        if (e.number == NABRO_CLIENT_OUT_EVENT_NETWORK_INFO_REFRESHED && e.payload.size() == 4)
            memcpy(&count, e.payload.data(), 4);
    return count;
}

// Whether the interface manager's own list (what its next pass compares with) holds the address.
bool NamespaceManagerHolds(AppLogic* logic, const char* text)
{
    unsigned char bytes[4] = {};
    if (inet_pton(AF_INET, text, bytes) != 1)
        return false;
    RuxVector_RuxNetworkInterface interfaces;
    if (!RuxVector_RuxNetworkInterfaceConstructDefault(&interfaces, RuxAllocatorGetDefault()))
        return false;
    bool held = false;
    if (RuxNetworkInterfaceManagerGetInterfaces(&logic->networkInterfaceManager, &interfaces))
    {
        const size_t size = RuxVector_RuxNetworkInterfaceSize(&interfaces);
        for (size_t i = 0; i < size && !held; ++i)
        {
            const RuxNetworkInterface* entry = RuxVector_RuxNetworkInterfaceAtConst(&interfaces, i);
            if (!RuxNetworkInterfaceHasAddress(entry))
                continue;
            const RuxIpAddress* ip =
                RuxSocketAddressGetIpAddress(RuxNetworkInterfaceGetAddress(entry));
            held = RuxIpAddressIsV4(ip) && memcmp(RuxIpAddressGetBytes(ip), bytes, 4) == 0;
        }
    }
    RuxVector_RuxNetworkInterfaceDestruct(&interfaces);
    return held;
}

// The child's ends are _exit: an exit() (Xlib's answer to a lost X connection is one) would run
// the test program's static destructors in the child, the test environment's among them, and so
// stop the parent's X server under the parent's next tests.
void NamespaceExitAtOnce(int status, void*)
{
    _exit(status);
}

// An X server of the child's own. From the child's namespace the test's server is reached only
// through /tmp/.X11-unix/X<n>, shared by the machine, where a server of another run (in a namespace
// of its own, with the same number) may have put its socket, and which goes when that run ends:
// the core's connections would talk to a foreign server and die with it. The child's server has
// its abstract socket in the child's namespace; its number is kept away from the low ones other
// servers take, so that its path replaces no other server's. It ends with its last client, the
// child.
bool NamespaceStartXServer()
{
    const int first = 1000 + getpid() % 20000;
    for (int number = first; number < first + 50; ++number)
    {
        if (access(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), F_OK) == 0)
            continue;
        // Left to the child's exit, like the core.
        RuxTestXServer* server =
            new RuxTestXServer({{1280, 1024, 24}}, {":" + std::to_string(number), "-terminate"});
        if (server->Running())
            return true;
        delete server;
    }
    return false;
}

// Runs in the forked child, inside its own namespace.
void NamespaceScenario()
{
    on_exit(NamespaceExitAtOnce, nullptr);
    NAMESPACE_CHECK(NamespaceMakeDevices());
    const std::set<std::string> listed = NamespaceIpAddresses();
    NAMESPACE_CHECK(listed.size() == 2);
    NAMESPACE_CHECK(NamespaceStartXServer());
    // The interface enumeration is chosen when the modules start, as in the library.
    NAMESPACE_CHECK(RuxAppFrameworkInitialize());
    {
        // Left to the child's exit: the device managers' detectors take seconds to stop here.
        AppLogicTestCore& core = *new AppLogicTestCore;
        AppLogic* logic = core.logic();
        NAMESPACE_CHECK(NamespaceCoreAddresses(logic) == listed);
        NAMESPACE_CHECK(core.Start());
        LogCapture log;

        // Idle and registered: the change resets the manager connection.
        logic->managerState = MANAGER_STATE_REGISTERED;
        NAMESPACE_CHECK(NamespaceSh("ip addr add 10.200.0.3/24 dev v0") == 0);
        NAMESPACE_CHECK(core.recorder().WaitFor(NABRO_CLIENT_OUT_EVENT_NETWORK_INFO_REFRESHED));
        NAMESPACE_CHECK(NamespaceLastCount(core) == 3);
        NAMESPACE_CHECK(NamespaceCoreAddresses(logic) == NamespaceIpAddresses());
        NAMESPACE_CHECK(RuxTestWaitFor(
            [&]
            {
                return log.Count(RUX_LOG_INFO,
                                 "Network interface changed when call fsm is idle and endpoint "
                                 "status = 1. Reset EMCP connection & refresh Portal "
                                 "communication") == 1 &&
                       log.Count(RUX_LOG_INFO, "NabroManager connection path reset") == 1;
            }));
        NAMESPACE_CHECK(!logic->networkChanged.load());
        // The manager calls the core once as it starts, changed or not; handled after the address
        // came, that call shows the core the address before the manager's own list holds it. A
        // removal before the manager's next pass would leave that list as it was, and the manager
        // would call nobody.
        NAMESPACE_CHECK(RuxTestWaitFor([&] { return NamespaceManagerHolds(logic, "10.200.0.3"); }));

        // In a call the change stays pending for the call's end.
        logic->callState = APP_STATE_JOINED;
        NAMESPACE_CHECK(NamespaceSh("ip addr del 10.200.0.3/24 dev v0") == 0);
        NAMESPACE_CHECK(core.recorder().WaitFor(NABRO_CLIENT_OUT_EVENT_NETWORK_INFO_REFRESHED, 2));
        NAMESPACE_CHECK(NamespaceLastCount(core) == 2);
        NAMESPACE_CHECK(logic->networkChanged.load());
        NAMESPACE_CHECK(log.CountContaining(RUX_LOG_INFO, "Network interface changed when") == 1);
        logic->callState = APP_STATE_IDLE;
        logic->managerState = MANAGER_STATE_INACTIVE;
        NAMESPACE_CHECK(core.Stop());
    }
    _exit(0);
}

// The scenario runs in a forked child (not a re-executed one, which would start the program's X
// server again and leave it behind): exit status 0 is a pass. The child's own waits take up to
// 20 s each, so the parent gives it three minutes in all before it kills it; a red names the
// check the child stood at. The three minutes bound the child's whole run: its X server's start,
// the core's start and stop, and four waits for the core's answer to an address change, which
// the interface manager sees at its next pass (once a second). The child spends most of its
// 2-3 s asleep in those waits, not on the processor: starved of it (one core shared with seven
// busy loops) it still ends in 3 s, and 120 runs under load (six at a time beside a busy loop on
// every core) were green. A child killed at the deadline is a hang, not a slow machine.
TEST(AppLogicNetworkNamespaceTest, TheCoreFollowsTheMachinesAddresses)
{
    if (!NamespacesAvailable())
        GTEST_SKIP() << "network namespaces or veth devices are refused here";
    int steps[2];
    ASSERT_EQ(pipe2(steps, O_CLOEXEC | O_NONBLOCK), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        close(steps[0]);
        g_namespaceSteps = steps[1];
        NamespaceScenario();
    }
    close(steps[1]);
    int status = 0;
    const bool ended =
        RuxTestWaitFor([&] { return waitpid(child, &status, WNOHANG) == child; }, 180000);
    if (!ended)
    {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    const std::string step = NamespaceLastStep(steps[0]);
    close(steps[0]);
    ASSERT_TRUE(ended) << "the namespace child did not end; it stood at: " << step;
    ASSERT_TRUE(WIFEXITED(status))
        << "the child ended by signal " << WTERMSIG(status) << " at: " << step;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's last check: " << step;
}
}  // namespace
