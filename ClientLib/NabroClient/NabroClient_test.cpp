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

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AppConfiguration.h"
#include "AppLogic.h"
#include "NabroClientInternal.h"
#include "RuxLogCapture.h"
#include "RuxOs.h"
#include "RuxTestAllocator.h"
#include "RuxTestClock.h"
#include "RuxTestPulseServer.h"
#include "RuxTestXServerEnvironment.h"

extern "C" const char* __tsan_default_suppressions()
{
    return "race:pa_packet_new_data\nrace:pa_iochannel_read_with_ancil_data\nrace:pa_mutex_lock\n";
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

// A free loopback port for the helper endpoint (UDP and TCP of both families are then bound by
// the helper; the probe only picks a number no one listens on now).
uint16_t FreeLibraryPort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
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
    const uint16_t port = FreeLibraryPort();
    const char* arguments[] = {"/usr/bin/NabroDesktop-AudioOnly", "-AudioOnly", "--novideo",
                               nullptr};
    NabroClientStartInfo info{};
    info.helperPort = port;
    info.arguments = arguments;
    ASSERT_TRUE(NabroClientSetInstanceId("abcdefghijkl"));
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

    ASSERT_TRUE(NabroClientStop());
    EXPECT_EQ(PingLibraryHelper(port, 200000), "");
    // The port is free again for a new listener.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    close(fd);
}
