// NabroDesktopInstallHelper: run by an installer to make a running NabroDesktop client quit. It
// sends one UDP datagram with the quit command to the client's local helper endpoint on
// 127.0.0.1:63457, waits five seconds for the client to finish quitting, and exits with status 0 in
// every case: it keeps its socket open for up to a second until the client's answer arrives (the
// client checks that the sender's socket belongs to its own user) but never reads the answer, so
// the installer learns nothing from it and simply goes on. Its arguments and its own set-up
// failures go to standard output; everything else goes to the SDK log, which on Linux has no
// listener.

#include <poll.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "RuxFileLogListener.h"
#include "RuxIpAddress.h"
#include "RuxLog.h"
#include "RuxSocket.h"
#include "RuxStdCLib.h"
#include "RuxThread.h"
#include "RuxTransport.h"

namespace
{
const char kQuitCommand[] = "rux://127.0.0.1:1/quit";
const char kDestinationAddress[] = "127.0.0.1";
constexpr uint16_t kDestinationPort = 63457;
const char kLogFileName[] = "NabroDesktopInstallHelper.log";
const char kLogLevels[] = "fatal error warning info";
constexpr int32_t kLogFileSizeLimit = 5000000;
constexpr RuxTime kWaitAfterSending = 5000000000LL;
constexpr int kAnswerWaitMilliseconds = 1000;
constexpr size_t kConsoleLineSize = 1024;
constexpr size_t kPathSize = 1024;
const char kCategoryName[] = "InstallHelperApp";

RuxLogCategory g_category = -1;
RuxFileLogListener g_fileLogListener;

__attribute__((format(printf, 1, 2))) void ConsolePrint(const char* format, ...)
{
    char line[kConsoleLineSize];
    va_list arguments;
    va_start(arguments, format);
    RuxVSNPrintf(line, kConsoleLineSize - 1, format, arguments);
    va_end(arguments);
    std::printf("%s", line);
}

// Where the log file would live. Linux keeps no log file for the install helper.
bool GetLogFilePath(const char*, char*, size_t, char*, size_t)
{
    return false;
}

bool Initialize(const char* logFilePath, const char* levels)
{
    if (!RuxTransportInitialize())
    {
        ConsolePrint("Initialize(): RuxTransportInitialize() returned error!\n");
        return false;
    }
    g_category = RuxLogRegisterCategory(kCategoryName, "Installer Helper");
    if (g_category == -1)
    {
        ConsolePrint("Initialize(): RuxLogRegisterCategory() returned error for category %s!\n",
                     kCategoryName);
        RuxTransportUninitialize();
        return false;
    }
    if (!logFilePath || logFilePath[0] == '\0')
        return true;
    if (!RuxFileLogListenerConstruct(&g_fileLogListener, logFilePath, kLogFileSizeLimit,
                                     RuxAllocatorGetDefault()))
    {
        ConsolePrint("Initialize(): RuxFileLogListenerConstruct() returned error!\n");
        return true;
    }
    RuxLogListener* listener = RuxFileLogListenerGetLogListener(&g_fileLogListener);
    RuxLogListenerSetLevelsAndCategoriesFromCStr(listener, levels ? levels : kLogLevels, false);
    RuxLogAddListener(listener);
    return true;
}

void Uninitialize()
{
    if (g_fileLogListener.stream)
    {
        RuxLogRemoveListener(RuxFileLogListenerGetLogListener(&g_fileLogListener));
        RuxFileLogListenerDestruct(&g_fileLogListener);
    }
    RuxTransportUninitialize();
}

bool SendToApp(const char* text)
{
    RuxIpAddress ip;
    RuxIpAddressConstructFromCStr(&ip, kDestinationAddress);
    RuxSocketAddress destination;
    RuxSocketAddressConstruct(&destination, &ip, kDestinationPort);
    RuxIpAddressDestruct(&ip);

    RuxSocket socket;
    bool sent = false;
    if (!RuxSocketConstructUdp(&socket, RUX_IPADDRESSFAMILY_IPV4))
    {
        RuxSocketAddressDestruct(&destination);
        return false;
    }
    size_t length = 0;
    if (RuxSocketSetNonblockingMode(&socket) != RUX_SOCKET_OK)
        RuxLogDo_(RUX_LOG_FATAL, g_category, RUX_SOURCE_PATH, __LINE__, "SendToApp",
                  "RuxSocketSetNonblockingMode() returned error!");
    else if (RuxSocketSendTo(&socket, text, std::strlen(text), 0, &length, &destination) !=
             RUX_SOCKET_OK)
        RuxLogDo_(RUX_LOG_FATAL, g_category, RUX_SOURCE_PATH, __LINE__, "SendToApp",
                  "RuxSocketSendTo() returned error!");
    else
    {
        sent = true;
        // The client takes a quit only from a socket it can still find open, so the socket
        // stays until the answer is in or a second has passed; the answer itself is not read.
        pollfd answer{socket.handle, POLLIN, 0};
        poll(&answer, 1, kAnswerWaitMilliseconds);
    }
    RuxSocketDestruct(&socket);
    RuxSocketAddressDestruct(&destination);
    return sent;
}
}  // namespace

int main(int argc, char** argv)
{
    // An empty argument vector is possible through execve.
    ConsolePrint("main(): argv[0] = %s\n", argc > 0 && argv[0] ? argv[0] : "");
    for (int i = 1; i < argc; ++i) ConsolePrint("main(): argv[%d] = %s\n", i, argv[i]);

    char logFilePath[kPathSize] = {};
    char unused[kPathSize] = {};
    if (!GetLogFilePath(kLogFileName, logFilePath, sizeof logFilePath, unused, sizeof unused))
        logFilePath[0] = '\0';

    if (!Initialize(logFilePath, kLogLevels))
    {
        ConsolePrint("main(): Initialize() returned error!\n");
        return 0;
    }
    const RuxTime sending = RuxTimeGetCurrentMonotonicTime();
    if (!SendToApp(kQuitCommand))
        RuxLogDo_(RUX_LOG_WARNING, g_category, RUX_SOURCE_PATH, __LINE__, "main",
                  "SendToApp() returned error!");
    // The five seconds count from the sending, the wait for the answer included.
    RuxThreadSleepUntil(sending + kWaitAfterSending);
    Uninitialize();
    return 0;
}
