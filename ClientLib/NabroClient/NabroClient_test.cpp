// The client library's interface against the real client core, framework, configuration store
// and helper endpoint, under the test X server and a PulseAudio daemon of the suite's own. Each
// test has a data folder of its own.

#include "NabroClient.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AppConfiguration.h"
#include "AppLogic.h"
#include "NabroClientInternal.h"
#include "RuxChildProcess.h"
#include "RuxLogCapture.h"
#include "RuxMallocAllocator.h"
#include "RuxOs.h"
#include "RuxTestAllocator.h"
#include "RuxTestClock.h"
#include "RuxTestFreePort.h"
#include "RuxTestPulseServer.h"
#include "RuxTestXServerEnvironment.h"
#include "SrtpPlugIn.h"

extern "C" const char* __tsan_default_suppressions()
{
    return "race:pa_packet_new_data\nrace:pa_iochannel_read_with_ancil_data\nrace:pa_mutex_lock\n";
}

// Mesa's GLX driver, which the library's renderer loads once a start gets that far, keeps its X
// extension records (made through libXext) in its own data and is unloaded with the display: its
// records are then unreachable, though no code of ours holds them.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:XextCreateExtension\nleak:XextAddDisplay\n";
}

namespace
{
::testing::Environment* const g_libraryXServer =
    ::testing::AddGlobalTestEnvironment(new RuxTestXServerEnvironment);

struct LibraryOutEvent
{
    uint32_t event;
    std::vector<uint8_t> payload;
    std::thread::id thread;
    size_t startedLines;    // "Client started" lines logged when it arrived
    size_t completedLines;  // "Client start Completed" lines logged when it arrived
};

class LibraryRecorder
{
public:
    static void Callback(NabroClientOutEvent event, const void* payload, NabroUint size, void* self)
    {
        auto* recorder = static_cast<LibraryRecorder*>(self);
        LibraryOutEvent entry{event, {}, std::this_thread::get_id(), 0, 0};
        if (payload && size)
            entry.payload.assign(static_cast<const uint8_t*>(payload),
                                 static_cast<const uint8_t*>(payload) + size);
        if (recorder->log)
        {
            entry.startedLines = recorder->log->Count(RUX_LOG_INFO, "Client started");
            entry.completedLines = recorder->log->Count(RUX_LOG_INFO, "Client start Completed");
        }
        std::lock_guard<std::mutex> lock(recorder->mutex);
        recorder->events.push_back(std::move(entry));
    }
    std::vector<LibraryOutEvent> Of(uint32_t event)
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<LibraryOutEvent> found;
        for (const auto& e : events)
            if (e.event == event)
                found.push_back(e);
        return found;
    }
    LogCapture* log = nullptr;
    std::mutex mutex;
    std::vector<LibraryOutEvent> events;
};

std::string MakeLibraryFolder()
{
    char pattern[] = "/tmp/nabroclient-XXXXXX";
    const char* made = mkdtemp(pattern);
    return made ? std::string(made) + "/" : std::string();
}

void RemoveLibraryFolder(const std::string& folder)
{
    if (folder.empty())
        return;
    std::string command = "rm -rf '" + folder + "'";
    EXPECT_EQ(system(command.c_str()), 0);
}

std::vector<std::string> LibraryFolderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str()))
    {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                names.push_back(entry->d_name);
        closedir(dir);
    }
    return names;
}

// "ping" to the helper over UDP on 127.0.0.1; the answer or "" after the wait.
std::string PingLibraryHelper(uint16_t port, suseconds_t waitMicroseconds = 2000000)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    timeval timeout{waitMicroseconds / 1000000, waitMicroseconds % 1000000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd, "ping", 4, 0, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    char answer[64];
    const ssize_t got = recv(fd, answer, sizeof(answer), 0);
    close(fd);
    return got > 0 ? std::string(answer, static_cast<size_t>(got)) : std::string();
}

// Names of the live threads of this process, sorted.
std::vector<std::string> LibraryThreadNames()
{
    std::vector<std::string> names;
    if (DIR* dir = opendir("/proc/self/task"))
    {
        while (dirent* entry = readdir(dir))
        {
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class NabroClientTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        g_libraryPulse = std::make_unique<RuxTestPulseServer>(
            std::vector<std::string>{"module-null-sink sink_name=libspeaker",
                                     "module-null-source source_name=libmicrophone"});
        ASSERT_TRUE(g_libraryPulse->Start());
    }
    static void TearDownTestSuite() { g_libraryPulse.reset(); }
    void SetUp() override
    {
        // Keeps the SDK log alive across the library's own initialise and uninitialise, so that
        // the captures below see every line.
        ASSERT_TRUE(RuxOsInitialize());
        folder_ = MakeLibraryFolder();
        ASSERT_FALSE(folder_.empty());
        params_.dataDirectory = folder_.c_str();
        params_.logFilePrefix = "NabroDesktop_";
        NabroClientValuesReset_();
    }
    void TearDown() override
    {
        NabroClientStop();
        NabroClientUninitialize();
        RemoveLibraryFolder(folder_);
        RuxOsUninitialize();
    }
    bool Start(const NabroClientStartInfo* info, RuxAllocator* allocator = nullptr,
               const NabroClientProcessorFacts* facts = nullptr)
    {
        return NabroClientStartWith_(&LibraryRecorder::Callback, &recorder_, &params_, nullptr,
                                     nullptr, nullptr, info, false, facts, allocator);
    }
    static inline std::unique_ptr<RuxTestPulseServer> g_libraryPulse;
    std::string folder_;
    NabroClientLogParams params_{};
    LibraryRecorder recorder_;
};
}  // namespace

// The lifecycle table: refusals and no-ops before, between and after starts.
TEST_F(NabroClientTest, LifecycleTable)
{
    char tag[32];
    NabroClientGetBuildTag(tag);
    EXPECT_STREQ(tag, "$Name: TAG_NC_3_4_0_0050 $");
    // Before anything: events refused, requests answer 1 with the record untouched, the mutex
    // cannot be lent, a stop has nothing to do.
    uint8_t record[128];
    memset(record, 0xA5, sizeof(record));
    EXPECT_FALSE(NabroClientSendEvent(NABRO_CLIENT_IN_EVENT_SIGN_IN, record, sizeof(record)));
    EXPECT_EQ(NabroClientSendRequest(100202, record, sizeof(record)), 1u);
    for (uint8_t byte : record) ASSERT_EQ(byte, 0xA5);
    EXPECT_FALSE(NabroClientLockApplicationMutex());
    EXPECT_FALSE(NabroClientUnlockApplicationMutex());
    EXPECT_TRUE(NabroClientStop());
    EXPECT_FALSE(NabroClientIsStarted());

    // Initialise once: the second is refused; the application mutex nests.
    ASSERT_TRUE(NabroClientInitialize(nullptr, nullptr, &params_, nullptr));
    EXPECT_EQ(NabroClientLibraryState.load(), NABRO_CLIENT_STATE_INITIALIZED);
    EXPECT_FALSE(NabroClientInitialize(nullptr, nullptr, &params_, nullptr));
    ASSERT_TRUE(NabroClientLockApplicationMutex());
    ASSERT_TRUE(NabroClientLockApplicationMutex());
    std::atomic<bool> otherGotIt{false};
    std::thread other(
        [&]
        {
            NabroClientLockApplicationMutex();
            otherGotIt = true;
            NabroClientUnlockApplicationMutex();
        });
    EXPECT_TRUE(NabroClientUnlockApplicationMutex());
    EXPECT_FALSE(otherGotIt.load());  // still held once
    EXPECT_TRUE(NabroClientUnlockApplicationMutex());
    other.join();
    EXPECT_TRUE(otherGotIt.load());
    EXPECT_FALSE(NabroClientSendEvent(NABRO_CLIENT_IN_EVENT_SIGN_IN, nullptr, 0));

    // A start on the initialised library, then a second start that changes nothing.
    LogCapture log;
    ASSERT_TRUE(Start(nullptr));
    EXPECT_TRUE(NabroClientIsStarted());
    EXPECT_TRUE(NabroClientIsStartedLocked());
    AppLogic* logic = NabroClientGetLogic_();
    ASSERT_NE(logic, nullptr);
    ASSERT_TRUE(Start(nullptr));
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "NabroClient is already running"), 1u);
    EXPECT_EQ(NabroClientGetLogic_(), logic);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Client started"), 1u);

    // Paths through the library while started.
    EXPECT_TRUE(NabroClientSendEvent(50, nullptr, 0));
    EXPECT_TRUE(RuxTestWaitFor(
        [&] { return log.Count(RUX_LOG_WARNING, "Received unknown event from GUI!") == 1; }))
        << log.CountContaining(RUX_LOG_WARNING, "unknown event");
    // A request is answered on this thread by the core: the endpoint identifier it was started
    // with.
    char eid[128];
    memset(eid, 0x5A, sizeof(eid));
    EXPECT_EQ(NabroClientSendRequest(100200, eid, sizeof(eid)), 0u);
    char expectedId[80];
    NabroClientGetEndpointIdentifier_(expectedId, sizeof(expectedId));
    EXPECT_STREQ(eid, expectedId);
    EXPECT_EQ(strlen(expectedId), 32u);

    // The state a refused core stop leaves (stopping, with the core still constructed): not
    // started, events refused, a start refused with the state in its warning rather than taken
    // for a running client.
    NabroClientValuesSetState_(NABRO_CLIENT_STATE_STOPPING);
    EXPECT_FALSE(NabroClientIsStarted());
    EXPECT_FALSE(NabroClientSendEvent(50, nullptr, 0));
    EXPECT_FALSE(Start(nullptr));
    EXPECT_EQ(log.Count(RUX_LOG_WARNING,
                        "NabroClient cannot be started as it is not in initialized state (4)"),
              1u);
    EXPECT_EQ(log.Count(RUX_LOG_ERROR,
                        "NabroClient logic is already initialized. Can not be reinitialized"),
              0u);
    NabroClientValuesSetState_(NABRO_CLIENT_STATE_STARTED);

    // Stop: back to initialized; events refused again.
    ASSERT_TRUE(NabroClientStop());
    EXPECT_EQ(NabroClientLibraryState.load(), NABRO_CLIENT_STATE_INITIALIZED);
    EXPECT_EQ(NabroClientGetLogic_(), nullptr);
    EXPECT_FALSE(NabroClientSendEvent(50, nullptr, 0));
    EXPECT_EQ(NabroClientSendRequest(100202, record, sizeof(record)), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Stopping client - completed"), 1u);

    // Uninitialise clears the console mode.
    NabroClientSetConsoleMode(1);
    NabroClientUninitialize();
    EXPECT_EQ(AppConsoleGetMode(), 0);
    EXPECT_EQ(NabroClientLibraryState.load(), NABRO_CLIENT_STATE_UNINITIALIZED);
    EXPECT_FALSE(NabroClientLockApplicationMutex());
}

// A start without initialise initialises itself and, failing, leaves the state uninitialized;
// the SSE2 row of the failure table.
TEST_F(NabroClientTest, FailedStartWithoutInitialiseLeavesUninitialized)
{
    const NabroClientProcessorFacts noSse2{false};
    LogCapture log;
    EXPECT_FALSE(Start(nullptr, nullptr, &noSse2));
    EXPECT_EQ(NabroClientLibraryState.load(), NABRO_CLIENT_STATE_UNINITIALIZED);
    EXPECT_EQ(log.Count(RUX_LOG_FATAL, "RuxProcessorHasSse2() returned FALSE!"), 1u);
    auto reports = recorder_.Of(NABRO_CLIENT_OUT_EVENT_USER_MESSAGE);
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_EQ(reports[0].payload.size(), 276u);
    NabroClientOutEventUserMessage message;
    memcpy(&message, reports[0].payload.data(), sizeof(message));
    EXPECT_EQ(message.messageType, 15u);
    EXPECT_EQ(message.detailCode, 26u);
    for (size_t i = 8; i < reports[0].payload.size(); ++i) ASSERT_EQ(reports[0].payload[i], 0) << i;
    EXPECT_FALSE(NabroClientLockApplicationMutex());
}

// A real start over an empty data folder, with the helper endpoint, an instance id and switches.
TEST_F(NabroClientTest, RealStartOverAnEmptyFolder)
{
    const uint16_t port = RuxTestFreePort();
    const char* arguments[] = {"/usr/bin/NabroDesktop-AudioOnly", "-AudioOnly", "--novideo",
                               nullptr};
    NabroClientStartInfo info{};
    info.helperPort = port;
    info.arguments = arguments;
    ASSERT_TRUE(NabroClientSetInstanceId("abcdefghijkl"));
    const auto threadsBefore = LibraryThreadNames();
    LogCapture log;
    recorder_.log = &log;
    ASSERT_TRUE(Start(&info));
    recorder_.log = nullptr;

    auto started = recorder_.Of(NABRO_CLIENT_OUT_EVENT_LOGIC_STARTED);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].thread, std::this_thread::get_id());
    EXPECT_EQ(started[0].startedLines, 1u);
    EXPECT_EQ(started[0].completedLines, 0u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Client start Completed"), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Using instanceId (abcdefghijkl)"), 1u);

    char endpointId[80];
    NabroClientGetEndpointIdentifier_(endpointId, sizeof(endpointId));
    const std::string id(endpointId);
    ASSERT_EQ(id.size(), 32u + 1u + 12u) << id;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), 32u) << id;
    EXPECT_EQ(id.substr(32), "-abcdefghijkl");

    auto entries = LibraryFolderEntries(folder_);
    auto has = [&](const std::string& prefix)
    {
        for (const auto& name : entries)
            if (name.rfind(prefix, 0) == 0)
                return true;
        return false;
    };
    EXPECT_TRUE(has("config.xml")) << ::testing::PrintToString(entries);
    EXPECT_TRUE(has("NabroDesktop_")) << ::testing::PrintToString(entries);
    EXPECT_TRUE(has("ca-certificates.crt")) << ::testing::PrintToString(entries);
    EXPECT_EQ(PingLibraryHelper(port), "ACK");

    // argument 0 holds "AudioOnly" too and sets nothing by itself; both switches are written.
    AppConfiguration* configuration = NabroClientGetConfiguration_();
    ASSERT_NE(configuration, nullptr);
    EXPECT_TRUE(AppConfigurationIsAudioOnlyEnabled(configuration));
    EXPECT_TRUE(AppConfigurationIsLogWindowEnabled(configuration));

    auto coreThreads = [](const std::vector<std::string>& names)
    {
        return std::count_if(names.begin(), names.end(),
                             [](const std::string& name)
                             { return name.rfind("AppLogic", 0) == 0; });
    };
    EXPECT_GE(coreThreads(LibraryThreadNames()), 1);
    // A secure participant's SRTP plug-in comes from the factory the library initialised.
    {
        SrtpFactory factory;
        ASSERT_NE(SrtpFactoryConstruct(&factory, RuxMallocAllocatorGetDefault()), nullptr);
        EXPECT_NE(SrtpFactoryGetCryptoPlugIn(&factory), nullptr);
        SrtpFactoryDestruct(&factory);
    }
    ASSERT_TRUE(NabroClientStop());
    EXPECT_EQ(PingLibraryHelper(port, 200000), "");
    EXPECT_EQ(coreThreads(LibraryThreadNames()), 0);
    // The framework's threads belong to the modules and end with the uninitialisation (the
    // sound server's client threads may take a moment).
    NabroClientUninitialize();
    std::vector<std::string> threadsAfter;
    EXPECT_TRUE(RuxTestWaitFor(
        [&]
        {
            threadsAfter = LibraryThreadNames();
            return std::includes(threadsBefore.begin(), threadsBefore.end(), threadsAfter.begin(),
                                 threadsAfter.end());
        }))
        << ::testing::PrintToString(threadsAfter) << " before "
        << ::testing::PrintToString(threadsBefore);
    {
        SrtpFactory factory;
        EXPECT_EQ(SrtpFactoryConstruct(&factory, RuxMallocAllocatorGetDefault()), nullptr);
    }
    // The port is free again for a new listener.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    close(fd);
}

// The install helper's quit, as the helper sends it: the library reports the end of the program,
// and its quit thread, which would force the process's end later, ends with the library.
TEST_F(NabroClientTest, TheQuitThreadOfAnInstallHelpersQuitEndsWithTheLibrary)
{
    const auto quitThreads = []
    {
        const auto names = LibraryThreadNames();
        // The system keeps 15 characters of "AppHelperServerQuitThread".
        return std::count(names.begin(), names.end(), std::string("AppHelperServer"));
    };
    ASSERT_EQ(quitThreads(), 0);
    NabroClientStartInfo info{};
    info.helperPort = RuxTestFreePort();
    ASSERT_TRUE(Start(&info));
    ASSERT_EQ(PingLibraryHelper(info.helperPort), "ACK");
    // The helper's socket stays open until the answer: the library takes a quit only from a
    // socket of this user that it still finds.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(info.helperPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const char quit[] = "rux://127.0.0.1:1/quit";
    sendto(fd, quit, sizeof quit - 1, 0, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    char answer[16] = {};
    const ssize_t got = recv(fd, answer, sizeof(answer) - 1, 0);
    close(fd);
    ASSERT_GT(got, 0);
    EXPECT_STREQ(answer, "ACK");
    ASSERT_TRUE(
        RuxTestWaitFor([&] { return !recorder_.Of(NABRO_CLIENT_OUT_EVENT_APP_EXIT).empty(); }));
    // The thread starts right after the report.
    EXPECT_TRUE(RuxTestWaitFor([&] { return quitThreads() == 1; }));
    ASSERT_TRUE(NabroClientStop());
    NabroClientUninitialize();
    EXPECT_EQ(quitThreads(), 0);
}

namespace
{
// The failure report each FATAL line of the start stands for.
struct StartFailureRow
{
    const char* fatalLine;
    uint32_t type;
    uint32_t detail;
};
constexpr StartFailureRow kStartFailureRows[] = {
    {"AppStringsConstruct() returned error!", 14, 24},
    {"RuxProcessorHasSse2() returned FALSE!", 15, 26},
    {"AppConfigurationConstruct() returned error!", 9, 12},
    {"AppLogicConstruct() returned error!", 10, 14},
    {"AppLogicStart() returned error!", 11, 15},
    {"AppHelperServerConstruct() returned error!", 12, 16},
    {"AppHelperServerStart() returned error!", 13, 17},
};
// Most of a start's allocations are the core's construction, which its own tests sweep one by
// one; a start here takes about a third of a second, so the stride keeps the sweep to a few dozen
// starts beside the steps' edges.
constexpr long kFailureSweepStride = 1553;
// Threads of the core's start (as the system shows their names, cut to 15 characters).
const std::set<std::string> kFailureSweepClientThreads = {"AppLogicEventTh", "EMCP", "NCAP",
                                                          "Network Interfa"};
}  // namespace

// The allocations that the thread which built it makes (the test's thread, which runs the start
// and the stop) are counted, and one of them fails on request; the core's own threads (the
// network interface worker, the event thread) allocate beside them at times of the machine's
// choosing, so they pass uncounted and the k-th allocation of a start is the same one in every
// run.
class CallerThreadAllocator
{
public:
    explicit CallerThreadAllocator(RuxTestAllocator& base) : base_(base)
    {
        RuxAllocatorConstruct(&allocator_, &Allocate, &Deallocate, RUX_ALLOCATOR_NO_LIMIT, this);
    }
    ~CallerThreadAllocator() { RuxAllocatorDestruct(&allocator_); }
    RuxAllocator* get() { return &allocator_; }
    long attempts() const { return attempts_.load(); }
    // Only the caller's k-th allocation from now (1 = the next one) answers null.
    void failOnce(long k) { failAt_ = attempts_.load() + k; }

private:
    static void* Allocate(RuxAllocator* allocator, size_t size)
    {
        auto* self = static_cast<CallerThreadAllocator*>(RuxAllocatorGetState(allocator));
        if (std::this_thread::get_id() == self->caller_ &&
            self->attempts_.fetch_add(1) + 1 == self->failAt_)
            return nullptr;
        return RuxAllocatorAllocate(self->base_.get(), size);
    }
    static void Deallocate(RuxAllocator* allocator, void* block, size_t size)
    {
        auto* self = static_cast<CallerThreadAllocator*>(RuxAllocatorGetState(allocator));
        RuxAllocatorDeallocate(self->base_.get(), block, size);
    }
    RuxTestAllocator& base_;
    RuxAllocator allocator_;
    const std::thread::id caller_ = std::this_thread::get_id();
    std::atomic<long> attempts_{0};
    long failAt_ = -1;  // written by the caller's thread only, read by it only
};

// Notes the allocation count at the start's step lines.
class StartStepMarks
{
public:
    explicit StartStepMarks(CallerThreadAllocator& counter) : counter_(counter)
    {
        RuxLogListenerConstruct(&listener_, &StartStepMarks::Callback, this,
                                RuxAllocatorGetDefault());
        RuxLogListenerSetLevelsAndCategoriesFromCStr(&listener_, "debug", false);
        RuxLogAddListener(&listener_);
    }
    ~StartStepMarks()
    {
        RuxLogRemoveListener(&listener_);
        RuxLogListenerDestruct(&listener_);
    }
    std::vector<long> marks()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return marks_;
    }

private:
    static void Callback(RuxLogListener* listener, const RuxLogRecord* record)
    {
        auto* self = static_cast<StartStepMarks*>(RuxLogListenerGetData(listener));
        const std::string message = RuxLogRecordGetMessage(record);
        for (const char* step : {"Build tag is", "will pass NULL for videoRect", "Using instanceId",
                                 "Using End point ID", "Client started"})
            if (message.rfind(step, 0) == 0)
            {
                std::lock_guard<std::mutex> lock(self->mutex_);
                self->marks_.push_back(self->counter_.attempts());
            }
    }
    CallerThreadAllocator& counter_;
    RuxLogListener listener_;
    std::mutex mutex_;
    std::vector<long> marks_;
};

// The start's allocations on the caller's thread fail once in turn (each step's first few and
// last few, every one after the last step line, and a stride through the rest), and so does every
// allocation of the stop that follows: each start either runs or fails with exactly the one report
// of the step whose FATAL line it logged, the state uninitialized, and nothing is left allocated,
// nor a thread of the client running on what its allocator gave.
// The desktop's request for the log settings window shows the SDK's log dialog on the private X
// server (a window of its own thread: the test has no Qt application), read from outside.
TEST_F(NabroClientTest, LogSettingsRequestShowsTheWindow)
{
    // No session bus for the window's Qt: its bus thread and libdbus's blocks would outlive the
    // program.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    setenv("QT_ACCESSIBILITY", "0", 1);
    const uint16_t port = RuxTestFreePort();
    NabroClientStartInfo info{};
    info.helperPort = port;
    LogCapture log("error");
    ASSERT_TRUE(Start(&info));
    // The X ids of the windows of the log dialog's place and size (600x450 at 100,100).
    auto logWindows = []
    {
        std::vector<std::string> ids;
        std::istringstream tree(CommandOutput("xwininfo -root -tree 2>&1"));
        for (std::string line; std::getline(tree, line);)
        {
            std::istringstream words(line);
            std::string id;
            words >> id;
            if (line.find(" 600x450+100+100 ") != std::string::npos && id.rfind("0x", 0) == 0)
                ids.push_back(id);
        }
        return ids;
    };
    ASSERT_TRUE(logWindows().empty());
    ASSERT_TRUE(NabroClientSendEvent(NABRO_CLIENT_PRIVATE_IN_EVENT_SHOW_LOG_SETTINGS, nullptr, 0));
    std::vector<std::string> shown;
    EXPECT_TRUE(RuxTestWaitFor(
        [&]
        {
            shown = logWindows();
            return shown.size() == 1 && CommandOutput("xwininfo -id " + shown[0] + " 2>&1")
                                                .find("Map State: IsViewable") != std::string::npos;
        }))
        << CommandOutput("xwininfo -root -tree 2>&1");
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "RuxLogDialogConstruct() returned error!"), 0u);
    // The window goes with the library.
    ASSERT_TRUE(NabroClientStop());
    NabroClientUninitialize();
    EXPECT_TRUE(RuxTestWaitFor([&] { return logWindows().empty(); }));
}

TEST_F(NabroClientTest, FailureReportsSweep)
{
    NabroClientStartInfo info{};
    info.helperPort = RuxTestFreePort();
    ASSERT_TRUE(NabroClientSetInstanceId("sweep"));
    std::vector<long> marks;
    long startAttempts = 0;
    long stopAttempts = 0;
    {
        RuxTestAllocator base;
        CallerThreadAllocator counter(base);
        StartStepMarks stepMarks(counter);
        ASSERT_TRUE(Start(&info, counter.get()));
        startAttempts = counter.attempts();
        marks = stepMarks.marks();
        ASSERT_TRUE(NabroClientStop());
        stopAttempts = counter.attempts() - startAttempts;
        NabroClientUninitialize();
        EXPECT_EQ(base.liveBlocks(), 0u);
    }
    ASSERT_EQ(marks.size(), 5u);
    ASSERT_GT(stopAttempts, 0);
    std::vector<long> ks;
    for (long mark : marks)
        for (long offset = -2; offset <= 3; ++offset)
            if (mark + offset >= 1 && mark + offset <= startAttempts)
                ks.push_back(mark + offset);
    for (long k = 1; k <= startAttempts; k += kFailureSweepStride) ks.push_back(k);
    // After the last step line (the stored device lists' check, the switches) and the stop, every
    // allocation.
    for (long k = marks.back(); k <= startAttempts + stopAttempts; ++k) ks.push_back(k);
    std::sort(ks.begin(), ks.end());
    ks.erase(std::unique(ks.begin(), ks.end()), ks.end());

    std::set<uint32_t> typesSeen;
    size_t failedStarts = 0;
    for (long k : ks)
    {
        SCOPED_TRACE(k);
        // A folder of its own: a config.xml left by an earlier start changes the count.
        const std::string folder = MakeLibraryFolder();
        NabroClientLogParams params = params_;
        params.dataDirectory = folder.c_str();
        LibraryRecorder recorder;
        RuxTestAllocator base;
        {
            CallerThreadAllocator allocator(base);
            allocator.failOnce(k);
            LogCapture log("fatal");
            const bool started =
                NabroClientStartWith_(&LibraryRecorder::Callback, &recorder, &params, nullptr,
                                      nullptr, nullptr, &info, false, nullptr, allocator.get());
            auto reports = recorder.Of(NABRO_CLIENT_OUT_EVENT_USER_MESSAGE);
            if (started)
            {
                // Only the log settings' failure lets the start go on, with its own report.
                for (const auto& report : reports)
                {
                    NabroClientOutEventUserMessage message;
                    memcpy(&message, report.payload.data(), sizeof(message));
                    EXPECT_EQ(message.messageType, 3u);
                    EXPECT_EQ(message.detailCode, 0u);
                }
                ASSERT_TRUE(NabroClientStop());
            }
            else
            {
                ++failedStarts;
                EXPECT_LE(k, startAttempts);
                EXPECT_EQ(NabroClientLibraryState.load(), NABRO_CLIENT_STATE_UNINITIALIZED);
                ASSERT_EQ(reports.size(), 1u);
                ASSERT_EQ(reports[0].payload.size(), 276u);
                NabroClientOutEventUserMessage message;
                memcpy(&message, reports[0].payload.data(), sizeof(message));
                const StartFailureRow* row = nullptr;
                for (const auto& candidate : kStartFailureRows)
                    if (log.Count(RUX_LOG_FATAL, candidate.fatalLine) == 1)
                        row = &candidate;
                ASSERT_NE(row, nullptr);
                EXPECT_EQ(message.messageType, row->type) << row->fatalLine;
                EXPECT_EQ(message.detailCode, row->detail) << row->fatalLine;
                typesSeen.insert(message.messageType);
            }
            NabroClientUninitialize();
        }
        EXPECT_EQ(base.liveBlocks(), 0u);
        EXPECT_EQ(base.badFrees(), 0u);
        for (const std::string& name : LibraryThreadNames())
            EXPECT_EQ(kFailureSweepClientThreads.count(name), 0u) << name;
        RemoveLibraryFolder(folder);
    }
    // The configuration store and the core's construction and start are each reached (the
    // helper's construction allocates nothing through the start's allocator).
    EXPECT_TRUE(typesSeen.count(9));
    EXPECT_TRUE(typesSeen.count(10));
    EXPECT_TRUE(typesSeen.count(11));
    printf("allocations of a start: %ld, of its stop: %ld, starts run: %zu, failed: %zu, types:",
           startAttempts, stopAttempts, ks.size(), failedStarts);
    for (uint32_t type : typesSeen) printf(" %u", type);
    printf(", marks:");
    for (long mark : marks) printf(" %ld", mark);
    printf("\n");
}

namespace
{
// Records level, category name and text of every record of every category.
class CategoryLogRecorder
{
public:
    struct Entry
    {
        uint32_t level;
        std::string category;
        std::string message;
    };
    CategoryLogRecorder()
    {
        RuxLogListenerConstruct(&listener_, &CategoryLogRecorder::Callback, this,
                                RuxAllocatorGetDefault());
        RuxLogListenerSetLevelsAndCategoriesFromCStr(&listener_, "debug", false);
        RuxLogAddListener(&listener_);
    }
    ~CategoryLogRecorder()
    {
        RuxLogRemoveListener(&listener_);
        RuxLogListenerDestruct(&listener_);
    }
    std::vector<Entry> entries()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_;
    }

private:
    static void Callback(RuxLogListener* listener, const RuxLogRecord* record)
    {
        auto* self = static_cast<CategoryLogRecorder*>(RuxLogListenerGetData(listener));
        const char* category = RuxLogGetCategoryName(RuxLogRecordGetCategory(record));
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->entries_.push_back({RuxLogRecordGetLevel(record), category ? category : "",
                                  RuxLogRecordGetMessage(record)});
    }
    RuxLogListener listener_;
    std::mutex mutex_;
    std::vector<Entry> entries_;
};
}  // namespace

// The desktop program logs before it initialises the library; a formatted text longer than the
// buffer is cut and followed by a warning under "App".
TEST_F(NabroClientTest, GuiLogBeforeInitialiseAndFormattedCut)
{
    CategoryLogRecorder recorder;
    NabroClientLogGui(RUX_LOG_INFO, "gui.cpp", 10, "Setup", "first set-up step");
    NabroClientLogGuiUser(RUX_LOG_INFO, "gui.cpp", 11, "Setup", "user pressed start");
    const std::string longText(2000, 'x');
    NabroClientLogGuiFormatted(RUX_LOG_INFO, "gui.cpp", 12, "Setup", "%s", longText.c_str());
    NabroClientLogGuiFormatted(RUX_LOG_INFO, "gui.cpp", 13, "Setup", "short %d", 7);
    auto entries = recorder.entries();
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].category, "AppGui");
    EXPECT_EQ(entries[0].message, "first set-up step");
    EXPECT_EQ(entries[1].category, "AppGuiUser");
    EXPECT_EQ(entries[2].category, "AppGui");
    EXPECT_EQ(entries[2].message, longText.substr(0, 1023));
    EXPECT_EQ(entries[3].category, "App");
    EXPECT_EQ(entries[3].level, static_cast<uint32_t>(RUX_LOG_WARNING));
    EXPECT_EQ(entries[3].message, "Formatted log message truncated");
    EXPECT_EQ(entries[4].message, "short 7");
    // A level not enabled for "AppGui" formats nothing.
    NabroClientLogGuiFormatted(RUX_LOG_NUM_LEVELS, "gui.cpp", 14, "Setup", "%s", "dropped");
    EXPECT_EQ(recorder.entries().size(), 5u);
}

// A full category table: the first category that cannot be registered decides the report.
TEST_F(NabroClientTest, CategoryRegistrationFailures)
{
    struct Row
    {
        int freeSlots;
        uint32_t type;
        uint32_t detail;
    };
    for (const Row row : {Row{0, 6, 7}, Row{1, 7, 9}})
    {
        SCOPED_TRACE(row.freeSlots);
        // A log of its own, so that the library's names are not registered yet.
        RuxOsUninitialize();
        ASSERT_EQ(RuxLogGetNumCategories(), 0);
        ASSERT_TRUE(RuxOsInitialize());
        // The log keeps the name pointers: the names live as long as the program.
        static std::vector<std::string>* fillers = []
        {
            auto* names = new std::vector<std::string>();
            for (int i = 0; i < RUX_LOG_MAX_CATEGORIES; ++i)
                names->push_back("Filler" + std::to_string(i));
            return names;
        }();
        while (RuxLogGetNumCategories() < RUX_LOG_MAX_CATEGORIES - row.freeSlots)
            ASSERT_GE(
                RuxLogRegisterCategory((*fillers)[RuxLogGetNumCategories()].c_str(), "filler"), 0);
        LibraryRecorder recorder;
        EXPECT_FALSE(
            NabroClientInitialize(&LibraryRecorder::Callback, &recorder, &params_, nullptr));
        EXPECT_EQ(NabroClientLibraryState.load(), NABRO_CLIENT_STATE_UNINITIALIZED);
        auto reports = recorder.Of(NABRO_CLIENT_OUT_EVENT_USER_MESSAGE);
        ASSERT_EQ(reports.size(), 1u);
        NabroClientOutEventUserMessage message;
        memcpy(&message, reports[0].payload.data(), sizeof(message));
        EXPECT_EQ(message.messageType, row.type);
        EXPECT_EQ(message.detailCode, row.detail);
    }
}

// Another client holding the helper port on both loopbacks: the start fails without a report
// (the desktop program tells the user itself) and leaves the library uninitialized.
TEST_F(NabroClientTest, HelperPortHeldFailsWithoutReport)
{
    const uint16_t port = RuxTestFreePort();
    int v4 = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a4{};
    a4.sin_family = AF_INET;
    a4.sin_port = htons(port);
    a4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(v4, reinterpret_cast<sockaddr*>(&a4), sizeof(a4)), 0);
    ASSERT_EQ(listen(v4, 1), 0);
    int v6 = socket(AF_INET6, SOCK_STREAM, 0);
    int only = 1;
    setsockopt(v6, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof(only));
    sockaddr_in6 a6{};
    a6.sin6_family = AF_INET6;
    a6.sin6_port = htons(port);
    a6.sin6_addr = in6addr_loopback;
    const bool haveV6 = bind(v6, reinterpret_cast<sockaddr*>(&a6), sizeof(a6)) == 0;
    if (haveV6)
        listen(v6, 1);

    NabroClientStartInfo info{};
    info.helperPort = port;
    LogCapture log;
    EXPECT_FALSE(Start(&info));
    EXPECT_EQ(log.Count(RUX_LOG_FATAL, "AppHelperServerStart() returned error!"), 1u);
    EXPECT_TRUE(recorder_.Of(NABRO_CLIENT_OUT_EVENT_USER_MESSAGE).empty());
    EXPECT_EQ(NabroClientLibraryState.load(), NABRO_CLIENT_STATE_UNINITIALIZED);
    EXPECT_EQ(NabroClientGetLogic_(), nullptr);
    close(v4);
    close(v6);
}

// Events and requests from another thread while the client is stopped and started again: each
// either reaches a running core or is refused.
TEST_F(NabroClientTest, EventsAndRequestsRaceStopAndStart)
{
    ASSERT_TRUE(NabroClientInitialize(nullptr, nullptr, &params_, nullptr));
    ASSERT_TRUE(Start(nullptr));
    std::atomic<bool> done{false};
    std::atomic<long> accepted{0};
    std::thread sender(
        [&]
        {
            char eid[128];
            while (!done.load())
            {
                if (NabroClientSendEvent(50, nullptr, 0))
                    accepted.fetch_add(1);
                const NabroUint result = NabroClientSendRequest(100200, eid, sizeof(eid));
                EXPECT_TRUE(result == 0 || result == 1) << result;
            }
        });
    for (int round = 0; round < 10; ++round)
    {
        SCOPED_TRACE(round);
        ASSERT_TRUE(NabroClientStop());
        ASSERT_TRUE(Start(nullptr));
    }
    // Started again: the sender's events are taken (on a loaded machine it may not have run
    // between the rounds at all).
    EXPECT_TRUE(RuxTestWaitFor([&] { return accepted.load() > 0; }));
    done = true;
    sender.join();
}

// The command-line switches of the start information, one start per row: leading '-' characters
// are skipped, case is ignored, argument 0 is the program and never a switch.
TEST_F(NabroClientTest, CommandLineSwitches)
{
    struct Row
    {
        std::vector<const char*> arguments;
        bool audioOnly;
        bool logWindow;
    };
    const Row rows[] = {
        {{"/opt/NabroDesktop/AudioOnly", "--audioonly"}, true, false},
        {{"AudioOnly", "novideo"}, false, true},
        {{"/usr/bin/NabroDesktop", "-LOGWINDOW", "-x"}, false, true},
        {{"AudioOnly"}, false, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(::testing::PrintToString(row.arguments));
        std::vector<const char*> arguments = row.arguments;
        arguments.push_back(nullptr);
        NabroClientStartInfo info{};
        info.arguments = arguments.data();
        ASSERT_TRUE(Start(&info));
        AppConfiguration* configuration = NabroClientGetConfiguration_();
        ASSERT_NE(configuration, nullptr);
        EXPECT_EQ(AppConfigurationIsAudioOnlyEnabled(configuration), row.audioOnly);
        EXPECT_EQ(AppConfigurationIsLogWindowEnabled(configuration), row.logWindow);
        ASSERT_TRUE(NabroClientStop());
    }
    // The library's own build tag once a start without one has run.
    char tag[32];
    NabroClientGetBuildTag(tag);
    EXPECT_STREQ(tag, "TAG_NC_3_4_0_0050");
}
