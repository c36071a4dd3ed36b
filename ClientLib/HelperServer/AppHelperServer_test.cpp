#include "AppHelperServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "AppConfiguration.h"
#include "NabroClientValues.h"
#include "RuxAppFramework.h"
#include "RuxChildProcess.h"
#include "RuxLogCapture.h"
#include "RuxTcpTransport.h"
#include "RuxTestClock.h"
#include "RuxTestFreePort.h"
#include "RuxTestPath.h"
#include "RuxTransportReceiverTesting.h"
#include "RuxUdpTransport.h"

namespace
{
namespace fs = std::filesystem;

// The quit threads of the tests wait an hour; they end before the runtime does.
class HelperEnvironment : public RuxTransportEnvironment
{
public:
    void TearDown() override
    {
        AppHelperServerEndQuitThreads();
        RuxTransportEnvironment::TearDown();
    }
};
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new HelperEnvironment);

const char kIdentifier[] = "0123456789abcdef0123456789abcdef";
const RuxTime kNeverQuit = RuxTimeFromSeconds(3600);

// ---- Independent peers made of plain sockets ----

struct Fd
{
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
    ~Fd()
    {
        if (fd >= 0)
            close(fd);
    }
    bool Ready(int ms) const
    {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, ms) == 1;
    }
};

sockaddr_storage Loopback(bool v6, uint16_t port, socklen_t* length)
{
    sockaddr_storage s{};
    if (v6)
    {
        auto* a = reinterpret_cast<sockaddr_in6*>(&s);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        a->sin6_addr = in6addr_loopback;
        *length = sizeof *a;
    }
    else
    {
        auto* a = reinterpret_cast<sockaddr_in*>(&s);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        *length = sizeof *a;
    }
    return s;
}

// One datagram to the helper; the answer within waitMs ("" for none).
std::string Datagram(uint16_t port, const std::string& text, int waitMs = 5000, bool v6 = false)
{
    Fd s(socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0));
    socklen_t n;
    sockaddr_storage a = Loopback(v6, port, &n);
    EXPECT_EQ(connect(s.fd, reinterpret_cast<sockaddr*>(&a), n), 0);
    EXPECT_EQ(send(s.fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    if (!s.Ready(waitMs))
        return "";
    char buffer[64];
    const ssize_t r = recv(s.fd, buffer, sizeof buffer, 0);
    return r > 0 ? std::string(buffer, static_cast<size_t>(r)) : std::string();
}

// In a forked child (no test macros there): one quit command to the helper's datagram port and
// its answer. 0 when the helper answered "NAK", else the step that failed: 11 the sending, 12 no
// answer of three bytes, 13 another answer.
int QuitRefused(uint16_t port)
{
    Fd s(socket(AF_INET, SOCK_DGRAM, 0));
    socklen_t n;
    sockaddr_storage a = Loopback(false, port, &n);
    if (connect(s.fd, reinterpret_cast<sockaddr*>(&a), n) != 0 ||
        send(s.fd, "rux://127.0.0.1:1/quit", 22, 0) != 22)
        return 11;
    char b[8] = {};
    if (!s.Ready(60000) || recv(s.fd, b, sizeof b, 0) != 3)
        return 12;
    return memcmp(b, "NAK", 3) == 0 ? 0 : 13;
}

// One TCP request, sent in the given pieces; everything answered until the helper closes.
std::string Exchange(uint16_t port, const std::vector<std::string>& pieces, bool v6 = false)
{
    Fd s(socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0));
    socklen_t n;
    sockaddr_storage a = Loopback(v6, port, &n);
    EXPECT_EQ(connect(s.fd, reinterpret_cast<sockaddr*>(&a), n), 0);
    for (size_t i = 0; i < pieces.size(); ++i)
    {
        EXPECT_EQ(send(s.fd, pieces[i].data(), pieces[i].size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(pieces[i].size()));
        if (i + 1 < pieces.size())
            usleep(50 * 1000);  // the pieces arrive as separate segments
    }
    std::string got;
    char buffer[4096];
    while (s.Ready(5000))
    {
        const ssize_t r = recv(s.fd, buffer, sizeof buffer, 0);
        if (r <= 0)
            break;
        got.append(buffer, static_cast<size_t>(r));
    }
    return got;
}

std::string Get(uint16_t port, const std::string& target)
{
    return Exchange(port, {"GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"});
}

// "status|location|body" as h11 reads the answer, or "ERROR: ...".
std::string H11(const std::string& answer)
{
    const std::string path =
        testing::TempDir() + "/helper_answer_" + std::to_string(getpid()) + ".bin";
    std::ofstream(path, std::ios::binary) << answer;
    std::string out = CommandOutput(std::string(APP_HELPER_PYTHON3) + " " +
                                    RuxTestPath(APP_HELPER_TEST_DIR "/h11_check.py") + " " + path);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// ---- The helper on the test's own loop ----

struct Event
{
    uint32_t kind;
    std::string payload;
    bool nullPayload;
};

struct Core
{
    std::atomic<bool> guestLink{false};
    std::atomic<int32_t> state{0};
    std::atomic<bool> busy{false};
    std::mutex mutex;
    std::vector<Event> events;

    std::vector<Event> Events()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    static void Callback(uint32_t kind, const void* payload, size_t size, void* user)
    {
        Core* core = static_cast<Core*>(user);
        std::lock_guard<std::mutex> lock(core->mutex);
        core->events.push_back({kind,
                                payload ? std::string(static_cast<const char*>(payload), size) : "",
                                payload == nullptr});
    }
    static bool CanTake(void* user) { return static_cast<Core*>(user)->guestLink; }
    static int32_t State(void* user) { return static_cast<Core*>(user)->state; }
    static bool Busy(void* user) { return static_cast<Core*>(user)->busy; }
};

const AppHelperServerQueries kQueries = {Core::CanTake, Core::State, Core::Busy};

struct Helper
{
    TestLoop loop;
    RuxUdpTransport udp;
    RuxTcpTransport tcp;
    Core core;
    AppHelperServer server;
    uint16_t port = RuxTestFreePort();
    bool started = false;
    int32_t result = -1;

    explicit Helper(bool start = true, RuxTime quitDelay = kNeverQuit, uint16_t fixedPort = 0)
    {
        if (fixedPort)
            port = fixedPort;
        EXPECT_TRUE(loop.ok);
        EXPECT_NE(RuxUdpTransportConstruct(&udp, loop.Engine(), RuxAllocatorGetDefault()), nullptr);
        EXPECT_NE(RuxTcpTransportConstruct(&tcp, loop.Engine(), RuxAllocatorGetDefault()), nullptr);
        AppHelperServerStartRecord record{};
        snprintf(record.endpointIdentifier, sizeof record.endpointIdentifier, "%s", kIdentifier);
        record.port = port;
        AppHelperServerConstructWith_(&server, &record, Core::Callback, &kQueries, &core, nullptr,
                                      RuxAllocatorGetDefault(), RuxUdpTransportGetTransport(&udp),
                                      RuxTcpTransportGetTransport(&tcp), quitDelay, "");
        if (!start)
            return;
        started = AppHelperServerStart(&server, &result);
        // Another test program may have taken the port since it was found free.
        for (int retry = 0; !started && !fixedPort && retry < 5; ++retry)
        {
            port = RuxTestFreePort();
            server.port = port;
            started = AppHelperServerStart(&server, &result);
        }
    }
    ~Helper()
    {
        AppHelperServerDestruct(&server);
        // Connections the endpoint closed linger until their peers close; the transport goes
        // only after them.
        for (int i = 0; i < 500 && tcp.engines[0].connections.load() > 0; ++i) usleep(10 * 1000);
        RuxTcpTransportDestruct(&tcp);
        RuxUdpTransportDestruct(&udp);
    }
};

// ---- Datagrams ----

TEST(AppHelperServerDatagram, PingAndCommandsOtherThanQuit)
{
    // Standing at the real time: the datagrams below fall inside one virtual second.
    RuxTestClock clock(RuxTimeGetCurrentMonotonicTime());
    Helper h;
    ASSERT_TRUE(h.started);
    EXPECT_EQ(h.result, APP_HELPER_START_OK);
    LogCapture log;
    // The liveness probe through an outside program.
    EXPECT_EQ(CommandOutput("printf ping | socat -t1 - UDP:127.0.0.1:" + std::to_string(h.port)),
              "ACK");
    struct Case
    {
        const char* text;
        const char* answer;
    };
    const Case cases[] = {
        {"ping", "ACK"},
        {"PING", "NAK"},
        {"ping ", "NAK"},
        {"rux://h:1quit", "NAK"},
        {"http://h:1/quit", "NAK"},
        {"", "NAK"},
        {"rux://h:1/x=1", "NAK"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Datagram(h.port, c.text), c.answer);
    }
    EXPECT_EQ(Datagram(h.port, "ping", 5000, true), "ACK");  // over IPv6
    // Any program on the machine can send these at any rate: the first parse error is logged, the
    // other four of the same second are counted.
    EXPECT_EQ(log.Messages(RUX_LOG_ERROR, "parse error"),
              std::vector<std::string>{"parse error: incorrect or missing protocol prefix!"});
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "unexpected helper command received on UDP port!"), 1u);

    // A flood of bad datagrams, each still answered, adds no line until a second has passed.
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(Datagram(h.port, i % 2 ? "" : "rux://h:1/x=1"), "NAK");
    EXPECT_EQ(log.CountContaining(RUX_LOG_ERROR, "parse error"), 1u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "unexpected helper command"), 1u);
    clock.AdvanceSeconds(1);
    EXPECT_EQ(Datagram(h.port, ""), "NAK");
    EXPECT_EQ(Datagram(h.port, "rux://h:1/x=1"), "NAK");
    EXPECT_EQ(
        log.Messages(RUX_LOG_ERROR, "parse error"),
        (std::vector<std::string>{"parse error: incorrect or missing protocol prefix!",
                                  "parse error: empty URI! (1004 more since the last report)"}));
    EXPECT_EQ(log.Messages(RUX_LOG_WARNING, "unexpected helper command"),
              (std::vector<std::string>{
                  "unexpected helper command received on UDP port!",
                  "unexpected helper command received on UDP port! (1000 more since the last "
                  "report)"}));
    EXPECT_TRUE(h.core.Events().empty());
}

TEST(AppHelperServerDatagram, QuitCommandsAreTakenOnceAndSilenceTheEndpoint)
{
    for (const char* quit : {"rux://127.0.0.1:1/quit", "rux://h:1/QUIT", "rux://h:1/x=1&quit"})
    {
        SCOPED_TRACE(quit);
        Helper h;
        ASSERT_TRUE(h.started);
        if (std::string(quit) == "rux://127.0.0.1:1/quit")
        {
            ASSERT_EQ(strlen(quit), 22u);
            EXPECT_EQ(CommandOutput("printf '" + std::string(quit) +
                                    "' | socat -t1 - UDP:127.0.0.1:" + std::to_string(h.port)),
                      "ACK");
        }
        else
            EXPECT_EQ(Datagram(h.port, quit), "ACK");
        // Every later datagram or request goes unanswered and reaches nobody.
        EXPECT_EQ(Datagram(h.port, quit, 300), "");
        EXPECT_EQ(Datagram(h.port, "ping", 300), "");
        EXPECT_EQ(Get(h.port, "/?retrieve=eid"), "");
        const std::vector<Event> events = h.core.Events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].kind, static_cast<uint32_t>(APP_HELPER_EVENT_QUIT));
        EXPECT_TRUE(events[0].nullPayload);
    }
}

TEST(AppHelperServerDatagram, QuitOfAnotherUserIsRefused)
{
    Helper h;
    ASSERT_TRUE(h.started);
    if (geteuid() == 0)
    {
        // The sender runs as nobody: a child process that drops to uid 65534 first.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(10);
            _exit(QuitRefused(h.port));
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_TRUE(h.core.Events().empty());
        EXPECT_EQ(Datagram(h.port, "ping"), "ACK");  // the endpoint still serves
    }
    // The check itself over socket tables written for it.
    RuxSocketAddress source;
    ASSERT_NE(RuxSocketAddressConstructFromCStr(&source, "127.0.0.1:40001"), nullptr);
    const char* header =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
        "timeout inode ref pointer drops\n";
    auto line = [](const char* local, unsigned uid)
    {
        return std::string("  7: ") + local +
               " 0100007F:F7E1 01 00000000:00000000 00:00000000 00000000 " + std::to_string(uid) +
               "        0 123 2 0000000000000000 0\n";
    };
    const std::string own = std::string(header) + line("0100007F:9C41", 1000);
    const std::string other = std::string(header) + line("0100007F:9C41", 1001);
    const std::string wildcard = std::string(header) + line("00000000:9C41", 1000);
    const std::string rootOwned = std::string(header) + line("0100007F:9C41", 0);
    const std::string elsewhere = std::string(header) + line("0100007F:9C42", 1000);
    const std::string v6any =
        std::string(header) + line("00000000000000000000000000000000:9C41", 1000);
    const std::string v6foreign =
        std::string(header) + line("0000000000000000FFFF00000100007F:9C41", 1001);
    EXPECT_TRUE(AppHelperServerQuitSenderAllowed_(own.c_str(), header, &source, 1000));
    EXPECT_TRUE(AppHelperServerQuitSenderAllowed_(wildcard.c_str(), header, &source, 1000));
    EXPECT_TRUE(AppHelperServerQuitSenderAllowed_(rootOwned.c_str(), header, &source, 1000));
    EXPECT_TRUE(AppHelperServerQuitSenderAllowed_(header, v6any.c_str(), &source, 1000));
    EXPECT_FALSE(AppHelperServerQuitSenderAllowed_(other.c_str(), header, &source, 1000));
    EXPECT_FALSE(AppHelperServerQuitSenderAllowed_(own.c_str(), v6foreign.c_str(), &source, 1000));
    EXPECT_FALSE(AppHelperServerQuitSenderAllowed_(elsewhere.c_str(), header, &source, 1000));
    EXPECT_FALSE(AppHelperServerQuitSenderAllowed_(header, header, &source, 1000));
    RuxSocketAddress source6;
    ASSERT_NE(RuxSocketAddressConstructFromCStr(&source6, "[::1]:40001"), nullptr);
    const std::string v6own =
        std::string(header) + line("00000000000000000000000001000000:9C41", 1000);
    EXPECT_TRUE(AppHelperServerQuitSenderAllowed_(header, v6own.c_str(), &source6, 1000));
    EXPECT_FALSE(AppHelperServerQuitSenderAllowed_(own.c_str(), header, &source6, 1000));
}

// The install helper program, run as this user, reaches the endpoint on the client's fixed port:
// its socket is still open when the endpoint looks for the sender.
// What another user or any local program can repeat at any rate writes its line once a second,
// the next one with the count folded in between: quit commands of another user and connections
// beyond the limit.
TEST(AppHelperServerDatagram, FloodsOfRefusedQuitsAndConnectionsLogOnceASecond)
{
    // Standing at the real time: the flood below falls inside one virtual second.
    RuxTestClock clock(RuxTimeGetCurrentMonotonicTime());
    Helper h;
    ASSERT_TRUE(h.started);
    LogCapture log("info");
    const int kEach = 30;
    const auto expectLines = [&](const std::string& line, int folded)
    {
        std::vector<std::string> lines{line};
        if (folded)
            lines.push_back(line + " (" + std::to_string(folded) + " more since the last report)");
        EXPECT_EQ(log.Messages(RUX_LOG_WARNING, line), lines);
    };

    // Connections beyond the limit: each is closed at once, the first logged.
    std::vector<Fd> held;
    const auto connectOne = [&]
    {
        Fd s(socket(AF_INET, SOCK_STREAM, 0));
        socklen_t n;
        sockaddr_storage a = Loopback(false, h.port, &n);
        EXPECT_EQ(connect(s.fd, reinterpret_cast<sockaddr*>(&a), n), 0);
        return s;
    };
    const auto refusedOne = [&]
    {
        Fd s = connectOne();
        char b;
        // Closed by the endpoint: the end of the stream comes (generous deadline, busy machine).
        EXPECT_TRUE(s.Ready(60000));
        EXPECT_EQ(recv(s.fd, &b, 1, 0), 0);
    };
    for (int i = 0; i < 64; ++i) held.push_back(connectOne());
    for (int i = 0; i < kEach; ++i) refusedOne();
    expectLines("Too many helper connections", 0);
    clock.AdvanceSeconds(1);
    refusedOne();
    expectLines("Too many helper connections", kEach - 1);
    held.clear();

    if (geteuid() != 0)
        GTEST_SKIP() << "quit commands of another user need root to send as nobody";
    // Quit commands of another user: a child as nobody sends a run of them, each refused.
    const auto quitsOfNobody = [&](int count)
    {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(10);
            for (int i = 0; i < count; ++i)
                if (const int failed = QuitRefused(h.port))
                    _exit(failed);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    };
    quitsOfNobody(kEach);
    expectLines("Refused a quit command of another user", 0);
    clock.AdvanceSeconds(1);
    quitsOfNobody(1);
    expectLines("Refused a quit command of another user", kEach - 1);
    EXPECT_TRUE(h.core.Events().empty());
}

TEST(AppHelperServerInstallHelper, QuitOfTheInstallHelperIsTaken)
{
    Helper h(true, kNeverQuit, 63457);
    ASSERT_TRUE(h.started) << "port 63457 is taken";
    LogCapture log("warning");
    const std::string output =
        testing::TempDir() + "/install_helper_" + std::to_string(getpid()) + ".out";
    ChildProcess installHelper({RuxTestPath(NABRO_INSTALL_HELPER_PATH)}, output);
    std::vector<Event> events;
    for (int i = 0; i < 500 && events.empty(); ++i)
    {
        usleep(10 * 1000);
        events = h.core.Events();
    }
    installHelper.Stop(SIGTERM);  // the rest of its run is its five-second wait
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, static_cast<uint32_t>(APP_HELPER_EVENT_QUIT));
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "Refused a quit command of another user"), 0u);
}

// Writes FATAL records to standard error, for the death test to read.
void FatalToStderr(RuxLogListener*, const RuxLogRecord* record)
{
    fprintf(stderr, "%s (%s)\n", RuxLogRecordGetMessage(record), RuxLogRecordGetThreadName(record));
}

TEST(AppHelperServerDatagramDeathTest, QuitThreadEndsTheProcessAfterTheDelay)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static RuxLogListener listener;
            RuxLogListenerConstruct(&listener, FatalToStderr, nullptr, RuxAllocatorGetDefault());
            RuxLogListenerSetLevelsAndCategoriesFromCStr(&listener, "fatal", false);
            RuxLogAddListener(&listener);
            Helper* h = new Helper(true, RuxTimeFromMilliseconds(200));
            if (Datagram(h->port, "rux://127.0.0.1:1/quit") != "ACK")
                _exit(20);
            sleep(10);
            _exit(21);
        },
        testing::ExitedWithCode(3), "quit event dispatch failed, exiting process!");
}

// ---- HTTP ----

const std::string kHead = "Cache-Control: no-cache\r\nConnection: close\r\n";
const std::string kEmpty =
    kHead + "Content-Type: text/html; charset=UTF-8\r\nContent-Length: 0\r\n";

std::string Ok(const std::string& body)
{
    return "HTTP/1.1 200 OK\r\n" + kHead +
           "Content-Type: text/plain; charset=UTF-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

struct Configured : Helper
{
    Configured() : Helper(false)
    {
        NabroClientValuesSetStartInfo_(nullptr, "TAG_TEST_1_2_3", nullptr, nullptr);
    }
    ~Configured() { NabroClientValuesReset_(); }
};

TEST(AppHelperServerHttp, AnswersByteForByte)
{
    // Each case in a second of its own, so that each logs its line (a line comes once a second).
    RuxTestClock clock(RuxTimeGetCurrentMonotonicTime());
    Helper h;
    ASSERT_TRUE(h.started);
    LogCapture log;
    const std::string bad = "HTTP/1.1 400 Bad Request\r\n" + kEmpty + "\r\n";
    struct Case
    {
        std::string request;
        std::string answer;
    };
    auto get = [](const std::string& target)
    { return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; };
    const std::vector<Case> cases = {
        {get("/?retrieve=eid"), Ok(std::string("eid=") + kIdentifier)},
        {get("/?retrieve=pak"), "HTTP/1.1 403 Forbidden\r\n" + kEmpty + "\r\n"},
        {get("/?retrieve"), bad},
        {get("/"), bad},
        {get("/?canhandleguestlink"), Ok("canhandleguestlink=no")},
        {"get /?retrieve=eid HTTP/1.1\r\n\r\n", Ok(std::string("eid=") + kIdentifier)},
        {"POST /?retrieve=eid HTTP/1.1\r\n\r\n", ""},
        {"GET /?retrieve=eid HTTP/1.0\r\n\r\n", ""},
        {get("/?url=http%zz"), ""},
        {get("/?url=http%4"), ""},
        {" HTTP/1.1\r\n\r\n", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.request);
        const std::string answer = Exchange(h.port, {c.request});
        EXPECT_EQ(answer, c.answer);
        if (!c.answer.empty())
        {
            EXPECT_EQ(H11(answer).rfind("ERROR", 0), std::string::npos) << H11(answer);
        }
        clock.AdvanceSeconds(1);
    }
    // A malformed request is the sending program's fault, not the endpoint's: a warning.
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "ProcessDataTcp: Missing retreive argument"), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "Rejected a request that is not a GET request"), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "Rejected a malformed HTTP/1.1 request"), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "Error converting to UTF8"), 2u);
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "Rejected - NULL method"), 1u);
    EXPECT_EQ(log.CountLevel(RUX_LOG_ERROR), 0u);

    // The registration state and the two configuration keys (none configured here).
    struct State
    {
        int32_t state;
        bool busy;
        const char* text;
    };
    for (const State& s :
         {State{0, false, "VE_STATUS_INACTIVE"}, State{1, false, "VE_STATUS_REGISTERED"},
          State{2, false, "VE_STATUS_BOUND"}, State{2, true, "VE_STATUS_BUSY"},
          State{7, false, "VE_STATUS_UNKNOWN"}})
    {
        h.core.state = s.state;
        h.core.busy = s.busy;
        EXPECT_EQ(Get(h.port, "/?retrieve=epstatus"),
                  Ok(std::string("userId=,portalAddr=,vepState=") + s.text));
    }
    // The socket policy request: the answer ended by one zero byte, nothing after it.
    const std::string policy = Exchange(h.port, {"<policy-file-request/>"});
    const std::string text = "<cross-domain-policy>  <allow-access-from domain=\"*\" to-ports=\"" +
                             std::to_string(h.port) + "\" /></cross-domain-policy>";
    EXPECT_EQ(policy, text + std::string(1, '\0'));
    // An outside client over IPv6.
    EXPECT_EQ(CommandOutput("curl -s -g --max-time 5 'http://[::1]:" + std::to_string(h.port) +
                            "/?retrieve=eid'"),
              std::string("eid=") + kIdentifier);
    EXPECT_TRUE(h.core.Events().empty());
}

// Any local program may send malformed requests at any rate: each line about them comes at most
// once a second with the count, as a warning, and the bytes of a request reach the log escaped.
// Every request is still answered as before.
TEST(AppHelperServerHttp, AFloodOfMalformedRequestsWritesEachLineAtMostOnceASecond)
{
    // Standing at the real time: the requests below fall inside one virtual second.
    RuxTestClock clock(RuxTimeGetCurrentMonotonicTime());
    Helper h;
    ASSERT_TRUE(h.started);
    LogCapture log("debug,received");
    const std::string bad = "HTTP/1.1 400 Bad Request\r\n" + kEmpty + "\r\n";
    const std::string forged = "ProcessDataTcp: NM ID is unknown:<\\x1b[2J\\x07Mallory\\x7f>";
    struct Kind
    {
        std::string request;
        std::string answer;
        std::string line;
        int perRound = 1;  // requests of a round that write the line
    };
    const Kind kinds[] = {
        {"POST /?retrieve=eid HTTP/1.1\r\n\r\n", "",
         "Rejected a request that is not a GET request"},
        {"GET /?url=http%zz HTTP/1.1\r\n\r\n", "", "Error converting to UTF8"},
        {" HTTP/1.1\r\n\r\n", "", "Rejected - NULL method"},
        {"GET /?retrieve=eid HTTP/1.0\r\n\r\n", "", "Rejected a malformed HTTP/1.1 request"},
        {"GET /?retrieve HTTP/1.1\r\n\r\n", bad, "ProcessDataTcp: Missing retreive argument"},
        {"GET /?nm=%1b[2J%07Mallory%7f HTTP/1.1\r\n\r\n", bad, forged, 2},  // and the join below
        {"GET /?canhandleguestlink&portal=a%20b HTTP/1.1\r\n\r\n", Ok("canhandleguestlink=no"),
         "Rejected a portal address that does not parse", 2},  // and the return address below
        {"GET /?url=javascript:x HTTP/1.1\r\n\r\n", bad, "Rejected a return address"},
        {"GET /?url=http://r/&nm=%1b[2J%07Mallory%7f&un=u&pak=k&portal=p.example HTTP/1.1\r\n\r\n",
         bad, "Rejected a malformed join request"},
    };
    const int kEach = 50;
    for (int i = 0; i < kEach; ++i)
        for (const Kind& k : kinds) ASSERT_EQ(Exchange(h.port, {k.request}), k.answer) << k.request;
    for (const Kind& k : kinds)
    {
        SCOPED_TRACE(k.line);
        EXPECT_EQ(log.Messages(RUX_LOG_WARNING, k.line), std::vector<std::string>{k.line});
    }
    EXPECT_EQ(log.CountLevel(RUX_LOG_ERROR), 0u);
    // Once the second has passed, each line comes once more with the requests folded in between.
    clock.AdvanceSeconds(1);
    for (const Kind& k : kinds)
    {
        SCOPED_TRACE(k.line);
        ASSERT_EQ(Exchange(h.port, {k.request}), k.answer);
        EXPECT_EQ(log.Messages(RUX_LOG_WARNING, k.line),
                  (std::vector<std::string>{k.line, k.line + " (" +
                                                        std::to_string(k.perRound * kEach - 1) +
                                                        " more since the last report)"}));
    }
    // The received requests are dumped with their control bytes escaped.
    const std::vector<std::string> dumps =
        log.Messages(RUX_LOG_RECEIVED, "Received helper request\n");
    ASSERT_FALSE(dumps.empty());
    for (const std::string& d : dumps)
    {
        const std::string text = d.substr(d.find('\n') + 1);
        for (const char c : text)
            EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) << d;
    }
    EXPECT_NE(dumps.back().find("nm=\\x1b[2J\\x07Mallory\\x7f"), std::string::npos) << dumps.back();
    // So are the datagrams.
    EXPECT_EQ(Datagram(h.port, "rux\x1b[2J\r\nERROR forged"), "NAK");
    const std::vector<std::string> datagrams = log.Messages(RUX_LOG_RECEIVED, "data received:");
    ASSERT_FALSE(datagrams.empty());
    EXPECT_EQ(datagrams.back(), "data received:\nrux\\x1b[2J\\x0d\\x0aERROR forged\n");
    EXPECT_TRUE(h.core.Events().empty());
}

TEST(AppHelperServerHttp, StatusCarriesTheConfiguredUserAndPortal)
{
    const fs::path folder =
        fs::path(testing::TempDir()) / ("helper_configuration_" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    AppConfiguration configuration;
    ASSERT_NE(AppConfigurationConstruct(&configuration, (folder.string() + "/").c_str(),
                                        RuxAllocatorGetDefault()),
              nullptr);
    ASSERT_TRUE(AppConfigurationSetUserID(&configuration, "alice"));
    ASSERT_TRUE(AppConfigurationSetPortalAddress(&configuration, "https://portal.example"));
    {
        Helper h(false);
        h.server.configuration = &configuration;
        ASSERT_TRUE(AppHelperServerStart(&h.server, &h.result));
        h.core.state = 1;
        const std::string answer = Get(h.port, "/?retrieve=epstatus");
        EXPECT_EQ(
            answer,
            Ok("userId=alice,portalAddr=https://portal.example,vepState=VE_STATUS_REGISTERED"));
        EXPECT_EQ(
            H11(answer),
            "200||userId=alice,portalAddr=https://portal.example,vepState=VE_STATUS_REGISTERED");
    }
    AppConfigurationDestruct(&configuration);
    fs::remove_all(folder);
}

TEST(AppHelperServerHttp, RequestsInPiecesAndAtTheLimit)
{
    Helper h;
    ASSERT_TRUE(h.started);
    // A request in three segments is one request.
    EXPECT_EQ(Exchange(h.port, {"GET /?retr", "ieve=eid HTTP/1.1\r\nHost: x\r\n", "\r\n"}),
              Ok(std::string("eid=") + kIdentifier));
    // Only the first 1023 bytes count: the request is taken at the limit, without its end.
    const std::string longRequest =
        "GET /?retrieve=eid HTTP/1.1\r\nX-Pad: " + std::string(2000, 'a') + "\r\n\r\n";
    EXPECT_EQ(Exchange(h.port, {longRequest}), Ok(std::string("eid=") + kIdentifier));
    // Nothing answers a request that never becomes whole; a stop ends its connection.
    Fd open(socket(AF_INET, SOCK_STREAM, 0));
    socklen_t n;
    sockaddr_storage a = Loopback(false, h.port, &n);
    ASSERT_EQ(connect(open.fd, reinterpret_cast<sockaddr*>(&a), n), 0);
    ASSERT_EQ(send(open.fd, "GET /", 5, 0), 5);
    EXPECT_FALSE(open.Ready(200));
    AppHelperServerStop(&h.server);
    ASSERT_TRUE(open.Ready(5000));
    char b[16];
    EXPECT_LE(recv(open.fd, b, sizeof b, 0), 0);
}

// ---- Join requests ----

TEST(AppHelperServerJoin, RedirectAndRecordFields)
{
    // Each case in a second of its own, so that each logs its line (a line comes once a second).
    RuxTestClock clock(RuxTimeGetCurrentMonotonicTime());
    Configured h;
    ASSERT_TRUE(AppHelperServerStart(&h.server, &h.result));
    LogCapture log("received,warning,error");
    char tag[32];
    NabroClientGetBuildTag(tag);
    const std::string back = std::string("?id=") + kIdentifier + "&version=" + tag +
                             "&clientType=" + h.server.clientType;
    struct Case
    {
        std::string query;
        std::string location;  // "" for a 400
        bool event;
        std::function<void(const AppHelperJoinRequestRecord&)> check;
    };
    const std::string base = "un=alice&pak=P4K&portal=https://portal.example";
    const std::vector<Case> cases = {
        {"url=http://r.example/back&nm=nm01@[2001:db8::7]:17993&" + base, "http://r.example/back",
         true,
         [](const AppHelperJoinRequestRecord& j)
         {
             EXPECT_STREQ(j.nmIdentity, "nm01");
             EXPECT_STREQ(j.nmHost, "[2001:db8::7]");
             EXPECT_STREQ(j.nmPort, "17993");
             EXPECT_STREQ(j.userName, "alice");
             EXPECT_STREQ(j.pak, "P4K");
             EXPECT_STREQ(j.portalAddress, "https://portal.example");
             EXPECT_EQ(j.proxyKind, 0u);
             EXPECT_EQ(j.tlsTransport, 0u);
             EXPECT_EQ(j.guestLogin, 0u);
         }},
        {"url=http://r/&nm=nm@host&proxy=p1:3128,https://p2,p3&transport=TLS&guest=YES&"
         "showdialpad=yes&loctag=L1&clientipaddress=10.0.0.9&portalVersion=4.1&" +
             base,
         "http://r/", true,
         [](const AppHelperJoinRequestRecord& j)
         {
             EXPECT_STREQ(j.nmHost, "host");
             EXPECT_STREQ(j.nmPort, "17992");
             EXPECT_EQ(j.proxyKind, 1u);
             EXPECT_EQ(j.proxyEntryCount, 3u);
             EXPECT_STREQ(j.proxyHosts[0], "p1");
             EXPECT_STREQ(j.proxyHosts[1], "https://p2");
             EXPECT_STREQ(j.proxyHosts[2], "p3");
             EXPECT_STREQ(j.proxyPorts[0], "3128");
             EXPECT_STREQ(j.proxyPorts[1], "443");
             EXPECT_STREQ(j.proxyPorts[2], "443");
             EXPECT_EQ(j.tlsTransport, 1u);
             EXPECT_EQ(j.guestLogin, 1u);
             EXPECT_EQ(j.showDialPad, 1u);
             EXPECT_EQ(j.showStartMeeting, 0u);
             EXPECT_STREQ(j.locationTag, "L1");
             EXPECT_STREQ(j.clientIpAddress, "10.0.0.9");
             EXPECT_STREQ(j.portalVersion, "4.1");
         }},
        {"url=http://r/&nm=nm@h&reverseproxy=rp:8443&proxy=last:1&" + base, "http://r/", true,
         [](const AppHelperJoinRequestRecord& j)
         {
             EXPECT_EQ(j.proxyKind, 1u);
             EXPECT_EQ(j.proxyEntryCount, 1u);
             EXPECT_STREQ(j.proxyHosts[0], "last");
             EXPECT_STREQ(j.proxyPorts[0], "1");
             EXPECT_STREQ(j.reverseProxyHosts[0], "");
         }},
        {"url=http://r/&nm=nm@h&reverseproxy=rp:8443&" + base, "http://r/", true,
         [](const AppHelperJoinRequestRecord& j)
         {
             EXPECT_EQ(j.proxyKind, 2u);
             EXPECT_STREQ(j.reverseProxyHosts[0], "rp");
             EXPECT_STREQ(j.reverseProxyPorts[0], "8443");
         }},
        // Values of un, pak and key may hold "="; an escaped "&" ends the url value.
        {"url=http://r/a%26b=c&nm=nm@h&un=a=b&pak=k=1=2&portal=p", "http://r/a", true,
         [](const AppHelperJoinRequestRecord& j)
         {
             EXPECT_STREQ(j.userName, "a=b");
             EXPECT_STREQ(j.pak, "k=1=2");
         }},
        // Every field is cut at its width (the request line must fit in the 1023 bytes read).
        {"url=http://r/&nm=nm@h&pak=k&portal=p&un=" + std::string(900, 'u'), "http://r/", true,
         [](const AppHelperJoinRequestRecord& j)
         {
             EXPECT_EQ(strlen(j.userName), 189u);
             EXPECT_EQ(j.zero, 0u);
         }},
        {"url=http://r/&nm=" + std::string(300, 'n') + "@" + std::string(300, 'h') +
             ":123456789&un=u&pak=k&portal=p",
         "http://r/", true,
         [](const AppHelperJoinRequestRecord& j)
         {
             EXPECT_EQ(strlen(j.nmIdentity), 63u);
             EXPECT_EQ(strlen(j.nmHost), 191u);
             EXPECT_STREQ(j.nmPort, "1234567");
         }},
        // Without the portal key the return address stands for the portal.
        {"url=http://r/&nm=nm@h&un=u&pak=k", "http://r/", true,
         [](const AppHelperJoinRequestRecord& j) { EXPECT_STREQ(j.portalAddress, "http://r/"); }},
        // Portals as pages give them: a bare host, an IPv6 literal with a port and a path.
        {"url=http://r/&nm=nm@h&un=u&pak=k&portal=10.63.0.1", "http://r/", true,
         [](const AppHelperJoinRequestRecord& j) { EXPECT_STREQ(j.portalAddress, "10.63.0.1"); }},
        {"url=http://r/&nm=nm@h&un=u&pak=k&portal=https%3A%2F%2F%5B%3A%3A1%5D%3A8443%2Fp",
         "http://r/", true,
         [](const AppHelperJoinRequestRecord& j)
         { EXPECT_STREQ(j.portalAddress, "https://[::1]:8443/p"); }},
        // A manager address without its identifier, or a portal that names no host, is refused:
        // 400, and nothing reaches the core.
        {"url=http://r/&nm=nmhost:1&un=u&pak=k&portal=p", "", false, nullptr},
        {"url=http://x/cb&un=a&pak=b&nm=Mallory&portal=https%3A%2F%2F10.63.0.1%2F", "", false,
         nullptr},
        {"url=http://r/&nm=nm@h&un=u&pak=k&portal=https%3A%2F%2F%3A%3A%2Fx", "", false, nullptr},
        {"url=http://r/&nm=nm@h&un=u&pak=k&portal=%20p", "", false, nullptr},
        {"url=http://r/&nm=nm@h&un=u&pak=k&portal=javascript:alert(1)", "", false, nullptr},
        {"url=http://r/&nm=nm@h&un=u&pak=k&portal=https://p:99999/", "", false, nullptr},
        {"url=http://r/&nm=nm@h&un=u&pak=k&portal=ftp://p/", "", false, nullptr},
        // Incomplete join requests still get their redirect.
        {"url=http://r/&nm=nm@h&pak=k&portal=p", "http://r/", false, nullptr},
        {"url=http://r/&un=u&pak=k&portal=p", "http://r/", false, nullptr},
        {"url=http://r/&nm=nm@h&un=u&portal=p", "http://r/", false, nullptr},
        // Return addresses that would write headers or leave the web: 400 and no event.
        // A line end ends the request line: nothing after it reaches a header or the record.
        {"url=http://r/%0d%0aSet-Cookie:x&nm=nm@h&" + base, "http://r/", false, nullptr},
        {"url=http://r/%09x&nm=nm@h&" + base, "", false, nullptr},
        {"url=http://r/%7fx&nm=nm@h&" + base, "", false, nullptr},
        {"url=javascript:alert(1)&nm=nm@h&" + base, "", false, nullptr},
        {"url=file:///etc/passwd&nm=nm@h&" + base, "", false, nullptr},
    };
    size_t expected = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.query);
        const std::string answer = Get(h.port, "/join?" + c.query);
        const std::string parsed = H11(answer);
        if (c.location.empty())
        {
            EXPECT_EQ(answer, "HTTP/1.1 400 Bad Request\r\n" + kEmpty + "\r\n");
            EXPECT_EQ(parsed, "400||");
        }
        else
        {
            EXPECT_EQ(answer, "HTTP/1.1 302 Found\r\n" + kEmpty + "Location: " + c.location + back +
                                  "\r\n\r\n");
            EXPECT_EQ(parsed, "302|" + c.location + back + "|");
        }
        const std::vector<Event> events = h.core.Events();
        if (c.event)
            ++expected;
        ASSERT_EQ(events.size(), expected);
        if (c.event)
        {
            EXPECT_EQ(events.back().kind, static_cast<uint32_t>(APP_HELPER_EVENT_JOIN_REQUEST));
            ASSERT_EQ(events.back().payload.size(), 5944u);
            AppHelperJoinRequestRecord j;
            memcpy(&j, events.back().payload.data(), sizeof j);
            c.check(j);
        }
        clock.AdvanceSeconds(1);
    }
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "Invalid helper message received is ignored"), 4u);
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "ProcessDataTcp: NM ID is unknown:<nmhost:1>"), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "ProcessDataTcp: NM ID is unknown:<Mallory>"), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "Rejected a portal address that does not parse"), 5u);
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "Rejected a malformed join request"), 7u);
    EXPECT_EQ(log.CountLevel(RUX_LOG_ERROR), 0u);
    // No secret reaches the log.
    const std::string secretGet =
        "/?url=http://r/&nm=nm@h&un=u&pak=SECRET1&passphrase=SECRET2&token=SECRET3&key=SECRET4"
        "&portal=p";
    Get(h.port, secretGet);
    const std::vector<std::string> lines =
        log.Messages(RUX_LOG_RECEIVED, "Received helper request");
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("un=u&pak=***&passphrase=***&token=***&key=***"), std::string::npos)
        << lines.back();
    for (const std::string& l : lines) EXPECT_EQ(l.find("SECRET"), std::string::npos) << l;
    // An outside client follows nothing but reads the redirect.
    EXPECT_EQ(CommandOutput("curl -s -o /dev/null --max-time 5 -w '%{http_code} %{redirect_url}' "
                            "'http://127.0.0.1:" +
                            std::to_string(h.port) + "/?url=http://r.example/x'"),
              "302 http://r.example/x" + back);
}

// ---- Guest links ----

TEST(AppHelperServerGuestLink, AnswerAndEventFromTheCore)
{
    // Each refused link in a second of its own, so that each logs its line.
    RuxTestClock clock(RuxTimeGetCurrentMonotonicTime());
    Helper h;
    ASSERT_TRUE(h.started);
    // The core can take it: one answer, the guest link, no join request.
    h.core.guestLink = true;
    std::string answer =
        Get(h.port, "/?canhandleguestlink&portal=https://p.example&key=K=1&url=http://r/");
    EXPECT_EQ(answer, Ok("canhandleguestlink=yes"));
    EXPECT_EQ(H11(answer), "200||canhandleguestlink=yes");
    std::vector<Event> events = h.core.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, static_cast<uint32_t>(APP_HELPER_EVENT_GUEST_LINK));
    ASSERT_EQ(events[0].payload.size(), 386u);
    AppHelperGuestLinkRecord link;
    memcpy(&link, events[0].payload.data(), sizeof link);
    EXPECT_EQ(link.zero, 0u);
    EXPECT_STREQ(link.portalAddress, "https://p.example");
    EXPECT_STREQ(link.key, "K=1");
    // It cannot: the answer says so and is the only one; the join request still reaches the core.
    h.core.guestLink = false;
    answer = Get(h.port, "/?canhandleguestlink&url=http://r/&nm=nm@h&un=u&pak=k&portal=p");
    EXPECT_EQ(answer, Ok("canhandleguestlink=no"));
    EXPECT_EQ(H11(answer), "200||canhandleguestlink=no");
    events = h.core.Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].kind, static_cast<uint32_t>(APP_HELPER_EVENT_JOIN_REQUEST));
    // A link whose portal names no host reaches nobody; the page has its answer.
    h.core.guestLink = true;
    LogCapture log("warning");
    for (const char* portal : {"%20javascript:x", "https%3A%2F%2F%3A%3A%2Fx", "a%20b"})
    {
        SCOPED_TRACE(portal);
        answer = Get(h.port, std::string("/?canhandleguestlink&portal=") + portal + "&key=K");
        EXPECT_EQ(answer, Ok("canhandleguestlink=yes"));
        clock.AdvanceSeconds(1);
    }
    EXPECT_EQ(h.core.Events().size(), 2u);
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "Rejected a portal address that does not parse"), 3u);
}

// ---- Client type letter ----

TEST(AppHelperServerClientType, FromTheDistributionFiles)
{
    const fs::path root =
        fs::path(testing::TempDir()) / ("helper_client_type_" + std::to_string(getpid()));
    struct Case
    {
        std::vector<std::pair<std::string, std::string>> files;
        const char* machine;
        char letter;
        const char* line;
    };
    const std::vector<Case> cases = {
        {{{"etc/issue", "Debian GNU/Linux 12 \\n \\l\n"}},
         "x86_64",
         'X',
         "--found supported DEB distro in issue \n"},
        {{{"etc/issue", "Debian GNU/Linux 12 \\n \\l\n"}},
         "i686",
         'U',
         "--found supported DEB distro in issue \n"},
        {{{"etc/lsb-release", "DISTRIB_ID=Ubuntu\n"}},
         "x86_64",
         'X',
         "--found supported DEB distro in lsb-release\n"},
        {{{"etc/redhat-release", "Fedora release 38\n"}},
         "x86_64",
         'T',
         "--found supported RPM distro in redhat-release\n"},
        {{{"etc/redhat-release", "Scientific Linux release 6\n"}},
         "i686",
         'S',
         "--found supported RPM distro in redhat-release\n"},
        {{{"etc/issue", "Welcome to openSUSE Leap\n"}},
         "x86_64",
         'T',
         "--found supported RPM distro in issue\n"},
        {{{"var/lib/rpm/Name", ""}}, "x86_64", 'T', "--detected RPM distro on system \n"},
        {{{"var/lib/dpkg/status", ""}}, "i686", 'U', "--detected DEB distro on system \n"},
        {{{"etc/issue", "Arch Linux\n"}}, "x86_64", 'L', "-- found unsupported Linux distro\n"},
        {{}, "x86_64", 'L', "-- found unsupported Linux distro\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        fs::remove_all(root);
        fs::create_directories(root);
        for (const auto& [path, text] : c.files)
        {
            fs::create_directories((root / path).parent_path());
            std::ofstream(root / path) << text;
        }
        testing::internal::CaptureStdout();
        EXPECT_EQ(AppHelperServerClientType_(root.c_str(), c.machine), c.letter);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    }
    fs::remove_all(root);
    // This machine.
    Helper h(false);
    EXPECT_EQ(h.server.clientType, 'X');
}

// ---- Start ----

TEST(AppHelperServerStart, PortHeldAndFreedAgain)
{
    Helper h(false);
    // Other sockets hold the port on both loopbacks.
    {
        std::vector<Fd> held;
        for (bool v6 : {false, true})
        {
            Fd s(socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0));
            const int one = 1;
            if (v6)
                setsockopt(s.fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
            socklen_t n;
            sockaddr_storage a = Loopback(v6, h.port, &n);
            ASSERT_EQ(bind(s.fd, reinterpret_cast<sockaddr*>(&a), n), 0);
            ASSERT_EQ(listen(s.fd, 1), 0);
            held.push_back(std::move(s));
        }
        LogCapture log("warning,error");
        int32_t result = -1;
        EXPECT_FALSE(AppHelperServerStart(&h.server, &result));
        EXPECT_EQ(result, APP_HELPER_START_NOT_BOUND);
        EXPECT_EQ(log.Count(RUX_LOG_WARNING, "Binding to TCP IPv4 localhost failed"), 1u);
        EXPECT_EQ(log.Count(RUX_LOG_WARNING, "Binding to TCP IPv6 localhost failed"), 1u);
        EXPECT_EQ(log.Count(RUX_LOG_ERROR, "CreateSocketsAndReceivers() returned error!"), 1u);
    }
    // The failed start left nothing bound; a start now works, and a stop frees the port.
    int32_t result = -1;
    ASSERT_TRUE(AppHelperServerStart(&h.server, &result));
    EXPECT_EQ(result, APP_HELPER_START_OK);
    EXPECT_EQ(Datagram(h.port, "ping"), "ACK");
    AppHelperServerStop(&h.server);
    for (int type : {SOCK_STREAM, SOCK_DGRAM})
    {
        for (bool v6 : {false, true})
        {
            Fd s(socket(v6 ? AF_INET6 : AF_INET, type, 0));
            socklen_t n;
            sockaddr_storage a = Loopback(v6, h.port, &n);
            EXPECT_EQ(bind(s.fd, reinterpret_cast<sockaddr*>(&a), n), 0) << type << v6;
        }
    }
    // Without a TCP transport nothing starts.
    AppHelperServer bare;
    AppHelperServerStartRecord record{};
    record.port = h.port;
    AppHelperServerConstructWith_(&bare, &record, Core::Callback, &kQueries, &h.core, nullptr,
                                  nullptr, nullptr, nullptr, kNeverQuit, "");
    LogCapture log("warning,error");
    EXPECT_FALSE(AppHelperServerStart(&bare, &result));
    EXPECT_EQ(result, APP_HELPER_START_FAILED);
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "GetTransports() returned error!"), 1u);
    AppHelperServerDestruct(&bare);
}

// The public construction takes the framework's transports: without the framework there are none.
TEST(AppHelperServerStart, WithoutTheFrameworkNothingStarts)
{
    Core core;
    AppHelperServerStartRecord record{};
    record.port = RuxTestFreePort();
    AppHelperServer server;
    LogCapture log("warning,error");
    AppHelperServerConstruct(&server, &record, Core::Callback, &kQueries, &core, nullptr, nullptr);
    EXPECT_EQ(server.quitDelay, RuxTimeFromSeconds(30));
    int32_t result = -1;
    EXPECT_FALSE(AppHelperServerStart(&server, &result));
    EXPECT_EQ(result, APP_HELPER_START_FAILED);
    EXPECT_EQ(
        log.Count(RUX_LOG_WARNING, "RuxTransportManagerGetTransport() returned error for UDP!"),
        1u);
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "RuxTransportManagerGetTransport() returned error for TCP!"),
              1u);
    AppHelperServerDestruct(&server);
}

// Whether /proc/net/tcp shows a connection of 127.0.0.1:port waiting out its close (TIME_WAIT).
bool WaitsOutItsClose(uint16_t port)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    char local[16];
    snprintf(local, sizeof local, "0100007F:%04X", port);
    while (std::getline(table, line))
        if (line.find(std::string(local) + " ") != std::string::npos &&
            line.find(" 06 ") != std::string::npos)
            return true;
    return false;
}

// Over the transports of the framework, as the library's start makes them: a restart right
// after an answered request binds its port again, while the answered connection waits out its
// close on that port.
TEST(AppHelperServerStart, ARestartBindsItsPortAtOnce)
{
    RuxAppFrameworkTransportLoop loop;
    ASSERT_NE(RuxAppFrameworkTransportLoopConstruct(&loop, RuxAllocatorGetDefault()), nullptr);
    const uint16_t port = RuxTestFreePort();
    Core core;
    AppHelperServerStartRecord record{};
    snprintf(record.endpointIdentifier, sizeof record.endpointIdentifier, "%s", kIdentifier);
    record.port = port;
    for (int run = 0; run < 2; ++run)
    {
        SCOPED_TRACE(run);
        AppHelperServer server;
        AppHelperServerConstructWith_(&server, &record, Core::Callback, &kQueries, &core, nullptr,
                                      RuxAllocatorGetDefault(),
                                      RuxUdpTransportGetTransport(&loop.udp),
                                      RuxTcpTransportGetTransport(&loop.tcp), kNeverQuit, "");
        LogCapture log("warning");
        int32_t result = -1;
        EXPECT_TRUE(AppHelperServerStart(&server, &result));
        EXPECT_EQ(result, APP_HELPER_START_OK);
        EXPECT_EQ(log.Count(RUX_LOG_WARNING, "Binding to TCP IPv4 localhost failed"), 0u);
        EXPECT_TRUE(server.bound[APP_HELPER_SOCKET_TCP4]);
        EXPECT_EQ(Get(port, "/?retrieve=eid"), Ok(std::string("eid=") + kIdentifier));
        AppHelperServerDestruct(&server);
        // The endpoint closed first: its side of the connection waits out the close.
        bool waiting = false;
        for (int i = 0; i < 3000 && !(waiting = WaitsOutItsClose(port)); ++i) usleep(10 * 1000);
        EXPECT_TRUE(waiting);
    }
    for (int i = 0; i < 1000 && loop.tcp.engines[0].connections.load() > 0; ++i) usleep(10 * 1000);
    RuxAppFrameworkTransportLoopDestruct(&loop);
}

// Another program listens on TCP 127.0.0.1 at the port, ::1 is free: no page could reach the
// endpoint, so the start fails as when no TCP socket is bound.
TEST(AppHelperServerStart, TheIpv4LoopbackHeldByAnotherProgram)
{
    Helper h(false);
    Fd other(socket(AF_INET, SOCK_STREAM, 0));
    socklen_t n;
    sockaddr_storage a = Loopback(false, h.port, &n);
    ASSERT_EQ(bind(other.fd, reinterpret_cast<sockaddr*>(&a), n), 0);
    ASSERT_EQ(listen(other.fd, 1), 0);
    LogCapture log("warning,error");
    int32_t result = -1;
    EXPECT_FALSE(AppHelperServerStart(&h.server, &result));
    EXPECT_EQ(result, APP_HELPER_START_NOT_BOUND);
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "TCP port " + std::to_string(h.port) +
                                           " on 127.0.0.1 is held by another program"),
              1u);
    for (int i = 0; i < APP_HELPER_SOCKET_COUNT; ++i) EXPECT_FALSE(h.server.bound[i]) << i;
    // Once it is free again the endpoint starts.
    close(other.fd);
    other.fd = -1;
    EXPECT_TRUE(AppHelperServerStart(&h.server, &result));
    EXPECT_EQ(result, APP_HELPER_START_OK);
    EXPECT_EQ(Get(h.port, "/?retrieve=eid"), Ok(std::string("eid=") + kIdentifier));
}

// The start in a network namespace whose loopback holds only ::1. Runs in a child process made
// for it; answers 0 on success, 77 when namespaces are refused.
int StartOnIpv6Only()
{
    if (unshare(geteuid() == 0 ? CLONE_NEWNET : CLONE_NEWUSER | CLONE_NEWNET) != 0)
        return 77;
    if (system("ip link set lo up && ip addr del 127.0.0.1/8 dev lo") != 0)
        return 77;
    LogCapture log("warning");
    Helper h;
    if (!h.started || h.result != APP_HELPER_START_OK)
        return 1;
    if (log.Count(RUX_LOG_WARNING, "Binding to TCP IPv4 localhost failed") != 1 ||
        log.Count(RUX_LOG_WARNING, "Binding to UDP IPv4 localhost failed") != 1 ||
        log.Count(RUX_LOG_WARNING, "Binding to TCP IPv6 localhost failed") != 0)
        return 2;
    if (!h.server.bound[APP_HELPER_SOCKET_TCP6] || h.server.bound[APP_HELPER_SOCKET_TCP4])
        return 3;
    const std::string answer = Exchange(h.port, {"GET /?retrieve=eid HTTP/1.1\r\n\r\n"}, true);
    if (answer != Ok(std::string("eid=") + kIdentifier))
    {
        fprintf(stderr, "answer over ::1: %s (%s)\n", answer.c_str(), strerror(errno));
        return 4;
    }
    return 0;
}

TEST(AppHelperServerStart, OnlyTheIpv6Loopback)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(StartOnIpv6Only());
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "unprivileged network namespaces are refused here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
