// The test program's main: the QApplication that every widget test needs, on the platform that
// ctest chose for the suite (offscreen, or xcb on a private Xvfb started here first), with the SDK
// log running for the log capture.

#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <memory>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "NDSettings.h"
#include "RuxOs.h"
#include "RuxTestXServer.h"

namespace
{
bool Listing(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (QByteArray(argv[i]) == "--gtest_list_tests")
            return true;
    return false;
}

// Every test starts with an empty store, also when ctest repeats a suite in the same home or all
// suites run in one process.
class EmptySettingsPerTest : public ::testing::EmptyTestEventListener
{
    void OnTestStart(const ::testing::TestInfo&) override
    {
        NDSettings()->clear();
        NDSettings()->sync();
    }
};

// A network of the process's own, with its loopback up, for the suites that hold the program's
// fixed helper port: another test run on the same machine (a second worktree, a CI run beside a
// developer's) would hold it too. Before any thread of ours and before Xvfb, which then listens
// in it as well; the X, sound-server and bus sockets are files and stay reachable.
bool EnterPrivateNetwork()
{
    if (::unshare(CLONE_NEWNET) != 0)
        return false;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return up;
}

// Only a folder that is not there yet is made private: the variables may name a shared one (a
// TMPDIR of /tmp when the program is run by hand), whose mode is not the tests' to change.
void MakeFolder(const char* variable, QFileDevice::Permissions permissions)
{
    const QString path = QString::fromLocal8Bit(qgetenv(variable));
    if (path.isEmpty() || QFileInfo::exists(path))
        return;
    QDir().mkpath(path);
    QFile::setPermissions(path, permissions);
}
}  // namespace

// The session bus client inside the toolkit's X11 platform keeps one buffer for the process, and
// fontconfig, which the toolkit asks for fonts when text is drawn, keeps its configuration state
// for the process (seen when it builds its cache in a fresh home).
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\nleak:libfontconfig.so\n";
}

// The X11 suites start their outside readers (xdotool, import, xprop) through QProcess, whose
// child only execs after the fork; ThreadSanitizer would end the child for the threads the parent
// has.
extern "C" const char* __tsan_default_options()
{
    return "die_after_fork=0";
}

// Under ThreadSanitizer: the toolkit's X11 platform reads events on a thread of its own and hands
// them over, like the posted-event queue and its wait conditions, through futex-based locks in
// libraries that are not instrumented, so ThreadSanitizer cannot see that order. The same holds for
// the waiter state inside the toolkit's read/write lock (the guarded data itself stays checked:
// the lock guard tells the sanitizer what the lock orders). A contended read/write lock waits on
// a condition variable that the toolkit takes from its own free list, so the wait itself is
// reported against that list's allocation.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libQt6XcbQpa.so\n"
           "race:pthread_cond_wait\n"
           "race:libxcb.so\n"
           "race:libglib-2.0.so\n"
           "race:QWaitCondition\n"
           "race:QReadWriteLock\n"
           // glibc's time-zone set-up takes a lock of its own that ThreadSanitizer cannot see:
           // two threads asking for the local time (every message's creation stamp) race there.
           "race:tzset_internal\n"
           // The toolkit's network module asks libproxy for the system's proxy when a test
           // binds a socket; libproxy's worker threads are not instrumented either.
           "race:libproxy.so\n"
           "race:QCoreApplicationPrivate::sendPostedEvents\n";
}

int main(int argc, char** argv)
{
    // Before GoogleTest takes its flags out of the arguments.
    const bool listing = Listing(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    if (!listing && qEnvironmentVariableIsEmpty("XDG_CONFIG_HOME"))
    {
        // The settings store would be the user's own.
        fprintf(stderr, "NDDesktop_test: run it through ctest (XDG_CONFIG_HOME is not set)\n");
        return 1;
    }
    const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    MakeFolder("HOME", owner);
    MakeFolder("XDG_CONFIG_HOME", owner);
    MakeFolder("XDG_RUNTIME_DIR", owner);
    MakeFolder("TMPDIR", owner);

    if (!qEnvironmentVariableIsEmpty("ND_TEST_PRIVATE_NETWORK") && !listing &&
        !EnterPrivateNetwork())
    {
        fprintf(stderr, "NDDesktop_test: no network of its own (unshare -n needs root)\n");
        return 1;
    }

    std::unique_ptr<RuxTestXServer> xServer;
    if (!qEnvironmentVariableIsEmpty("ND_TEST_X_SERVER") && !listing)
    {
        // "1" asks for the usual screen, "WIDTHxHEIGHT" for one of that size.
        RuxTestXScreen screen{1280, 1024, 24};
        int width = 0;
        int height = 0;
        if (sscanf(getenv("ND_TEST_X_SERVER"), "%dx%d", &width, &height) == 2 && width > 0 &&
            height > 0)
            screen = {width, height, 24};
        xServer = std::make_unique<RuxTestXServer>(std::vector<RuxTestXScreen>{screen});
        if (!xServer->Running())
        {
            fprintf(stderr, "NDDesktop_test: Xvfb did not start\n");
            return 1;
        }
    }
    else if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }

    // Suites that read windows over AT-SPI get a session bus of their own before the toolkit
    // looks for one; the accessibility bus and its registry start from it on demand.
    long sessionBusPid = 0;
    if (!qEnvironmentVariableIsEmpty("ND_TEST_SESSION_BUS") && !listing)
    {
        FILE* bus = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
        char address[512] = {};
        char pid[32] = {};
        const bool started =
            bus && fgets(address, sizeof address, bus) && fgets(pid, sizeof pid, bus);
        if (bus)
            pclose(bus);
        if (!started)
        {
            fprintf(stderr, "NDDesktop_test: the session bus did not start\n");
            return 1;
        }
        address[strcspn(address, "\n")] = 0;
        setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
        sessionBusPid = atol(pid);
    }
    else if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
    {
        // The others get none: with no address, the toolkit's accessibility bridge (and the
        // keyring client) would have libdbus fork this sanitized, many-threaded program, and
        // every host and program it starts, to autolaunch a bus, and wait for that child's
        // answer before the event loop runs. A child that stalls before its exec (or a slow
        // launcher on a busy machine) then holds the start for good. A bus that is not there
        // fails at once, as a missing launcher does.
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    }

    ::testing::UnitTest::GetInstance()->listeners().Append(new EmptySettingsPerTest);
    if (!RuxOsInitialize())
        return 1;
    int result = 0;
    if (!qEnvironmentVariableIsEmpty("ND_TEST_NO_QAPPLICATION"))
    {
        // The suite builds its own application object.
        result = RUN_ALL_TESTS();
    }
    else
    {
        QApplication application(argc, argv);
        result = RUN_ALL_TESTS();
    }
    RuxOsUninitialize();
    if (sessionBusPid > 0)
        kill(static_cast<pid_t>(sessionBusPid), SIGTERM);
    xServer.reset();
#if defined(__SANITIZE_ADDRESS__)
    // The leak check runs here rather than at the process's exit. When the application object
    // goes, the toolkit waits for its pool threads only until they have signalled their end, not
    // until they are gone; during the exit it then deletes its thread-data key before the
    // sanitizer's own check runs. A pool thread that was slower to go than the process (a busy
    // machine) ends without releasing its thread data, and that check reports it as leaked (152
    // bytes from the thread's constructor). Here every such thread is either still running, and
    // scanned, or has released its data. Later checks at the exit are left out.
    __lsan_do_leak_check();
#endif
    return result;
}
