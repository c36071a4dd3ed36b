#include "RuxAsyncSender.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "RuxTransportTesting.h"

namespace
{
// A stream connection made with plain sockets: `writer` (non-blocking, wrapped in a RuxSocket)
// and `reader`, an independent peer the test reads with recv. Loopback TCP by default; a local
// pair where the writer's writability must change only when the reader reads, since on TCP it
// also rises whenever the kernel gets round to processing acknowledgements, which under load
// lands between any two engine steps.
struct StreamPair
{
    RuxSocket writer{-1, 2, -1};
    int reader = -1;

    StreamPair(int sendBuffer = 0, int receiveBuffer = 0, bool local = false)
    {
        if (local)
        {
            int fds[2];
            EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
            writer = RuxSocket{fds[0], 1, -1};
            reader = fds[1];
            if (sendBuffer)
                setsockopt(writer.handle, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
            if (receiveBuffer)
                setsockopt(reader, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
            EXPECT_EQ(RuxSocketSetNonblockingMode(&writer), RUX_SOCKET_OK);
            return;
        }
        const int server = ::socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer)
            setsockopt(server, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        EXPECT_EQ(bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(listen(server, 1), 0);
        EXPECT_EQ(getsockname(server, reinterpret_cast<sockaddr*>(&a), &length), 0);
        writer.handle = ::socket(AF_INET, SOCK_STREAM, 0);
        if (sendBuffer)
            setsockopt(writer.handle, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
        EXPECT_EQ(connect(writer.handle, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        reader = accept(server, nullptr, nullptr);
        close(server);
        EXPECT_EQ(RuxSocketSetNonblockingMode(&writer), RUX_SOCKET_OK);
    }
    ~StreamPair()
    {
        if (writer.handle >= 0)
            close(writer.handle);
        if (reader >= 0)
            close(reader);
    }
    // Everything the reader has right now.
    std::string Drain()
    {
        std::string got;
        char buffer[65536];
        for (;;)
        {
            const ssize_t n = recv(reader, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0)
                return got;
            got.append(buffer, static_cast<size_t>(n));
        }
    }
    // Resets the connection from the reader's side.
    void Abort()
    {
        linger l{1, 0};
        setsockopt(reader, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        close(reader);
        reader = -1;
    }
};

// A sender on a manually stepped engine, so that every engine step is the test's own.
class AsyncSender : public ::testing::Test
{
protected:
    // Both socket buffers; 0 keeps the system's.
    explicit AsyncSender(int socketBuffer = 8192, bool local = false)
        : pair(socketBuffer, socketBuffer, local)
    {
    }
    void SetUp() override
    {
        ASSERT_NE(RuxSocketEngineConstruct(&engine, RuxAllocatorGetDefault()), nullptr);
        RuxSocketListenerConstruct(&listener, &pair.writer);
        ASSERT_TRUE(RuxSocketEngineAddListener(&engine, &listener));
        Step();  // registers the listener
    }
    void TearDown() override
    {
        if (constructed)
            RuxAsyncSenderDestruct(&sender);
        RuxSocketListenerDestruct(&listener);
        RuxSocketEngineDestruct(&engine);
    }
    void Make(RuxSocketListener* initial)
    {
        ASSERT_NE(
            RuxAsyncSenderConstruct(&sender, initial, OnClose, this, RuxAllocatorGetDefault()),
            nullptr);
        constructed = true;
    }
    void Step() { RuxSocketEngineExecute(&engine, 0); }
    size_t Buffered()
    {
        RuxMutexLock(&sender.mutex);
        const size_t n = RuxStringLength(&sender.buffer);
        RuxMutexUnlock(&sender.mutex);
        return n;
    }
    static void OnClose(RuxAsyncSender* s, RuxSocketStatus status)
    {
        auto* self = static_cast<AsyncSender*>(RuxAsyncSenderGetUserData(s));
        self->closes.push_back(status);
    }

    StreamPair pair;
    RuxSocketEngine engine;
    RuxSocketListener listener;
    RuxAsyncSender sender;
    bool constructed = false;
    std::vector<RuxSocketStatus> closes;
};

TEST_F(AsyncSender, BuffersWithoutListenerAndWritesOnceGivenOne)
{
    Make(nullptr);
    ASSERT_TRUE(RuxAsyncSenderSend(&sender, "abc", 3));
    char d[] = "de";
    char f[] = "f";
    const RuxTransportBuffer parts[] = {{d, 2}, {f, 1}};
    ASSERT_TRUE(RuxAsyncSenderSendMsg(&sender, parts, 2));
    Step();
    EXPECT_EQ(pair.Drain(), "");  // nothing is written without a listener
    ASSERT_TRUE(RuxAsyncSenderSetSocketListener(&sender, &listener));
    EXPECT_TRUE(RuxAsyncSenderSetSocketListener(&sender, &listener));
    std::string got;
    for (int i = 0; i < 100 && got.size() < 6; ++i)
    {
        Step();
        got += pair.Drain();
    }
    EXPECT_EQ(got, "abcdef");
    EXPECT_EQ(Buffered(), 0u);
    EXPECT_FALSE(ListenerHasSocketCondition(&listener, RUX_SOCKET_LISTENER_WRITABLE));
}

TEST_F(AsyncSender, TheTenMebibyteLimitHoldsOnEveryAppend)
{
    LogCapture log("error");
    Make(nullptr);
    const size_t mib = 1024 * 1024;
    std::string block(6 * mib, 'x');
    ASSERT_TRUE(RuxAsyncSenderSend(&sender, block.data(), 6 * mib));
    ASSERT_TRUE(RuxAsyncSenderSend(&sender, block.data(), 3 * mib));
    // The buffer has grown past 10 MiB of capacity by now; the limit must still hold.
    ASSERT_GE(RuxStringCapacity(&sender.buffer), 11 * mib);
    EXPECT_FALSE(RuxAsyncSenderSend(&sender, block.data(), 2 * mib));
    EXPECT_EQ(Buffered(), 9 * mib);
    EXPECT_TRUE(RuxAsyncSenderSend(&sender, block.data(), mib));
    EXPECT_FALSE(RuxAsyncSenderSend(&sender, "y", 1));
    EXPECT_EQ(Buffered(), 10 * mib);
    EXPECT_EQ(log.CountContaining(RUX_LOG_ERROR,
                                  "full: requested send capacity 11534336 (9437184 "
                                  "old + 2097152 new) > max buffer size 10485760."),
              1u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_ERROR, "Send failed. Send buffer for async sender"), 2u);
    // Lengths whose sum overflows are refused too.
    const RuxTransportBuffer huge[] = {{block.data(), SIZE_MAX}, {block.data(), 2}};
    EXPECT_FALSE(RuxAsyncSenderSendMsg(&sender, huge, 2));
}

TEST_F(AsyncSender, ShutDownClosesOnlyAfterTheLastByteWasWritten)
{
    Make(&listener);
    ASSERT_TRUE(RuxAsyncSenderSend(&sender, "z", 1));
    RuxAsyncSenderShutDown(&sender);
    EXPECT_TRUE(closes.empty());
    EXPECT_FALSE(RuxAsyncSenderSend(&sender, "late", 4));
    Step();
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0], RUX_SOCKET_OK);
    EXPECT_EQ(pair.Drain(), "z");
    RuxAsyncSenderClose(&sender);
    RuxAsyncSenderShutDown(&sender);
    EXPECT_EQ(closes.size(), 1u);
}

TEST_F(AsyncSender, EmptyShutDownAndCloseAndDestructCloseOnce)
{
    Make(&listener);
    RuxAsyncSenderShutDown(&sender);
    ASSERT_EQ(closes.size(), 1u);
    RuxAsyncSenderClose(&sender);
    EXPECT_EQ(closes.size(), 1u);

    RuxAsyncSender other;
    std::vector<RuxSocketStatus> otherCloses;
    ASSERT_NE(RuxAsyncSenderConstruct(
                  &other, &listener,
                  [](RuxAsyncSender* s, RuxSocketStatus status) {
                      static_cast<std::vector<RuxSocketStatus>*>(RuxAsyncSenderGetUserData(s))
                          ->push_back(status);
                  },
                  &otherCloses, RuxAllocatorGetDefault()),
              nullptr);
    ASSERT_TRUE(RuxAsyncSenderSend(&other, "q", 1));
    RuxAsyncSenderDestruct(&other);  // an open sender closes with status 0, dropping the byte
    ASSERT_EQ(otherCloses.size(), 1u);
    EXPECT_EQ(otherCloses[0], RUX_SOCKET_OK);
    EXPECT_FALSE(ListenerHasSocketCondition(&listener, RUX_SOCKET_LISTENER_WRITABLE));
}

// Congestion is counted per engine step, so the steps below must each see the writer exactly as
// writable as the reader's reads left it.
class AsyncSenderLocal : public AsyncSender
{
protected:
    AsyncSenderLocal() : AsyncSender(8192, true) {}
};

TEST_F(AsyncSenderLocal, CongestionIsReportedOnceAndItsEndOnce)
{
    LogCapture log("info");
    Make(&listener);
    const std::string block(1024 * 1024, 'c');
    ASSERT_TRUE(RuxAsyncSenderSend(&sender, block.data(), block.size()));
    Step();  // the first write fills the socket; the rest stays buffered
    ASSERT_GT(Buffered(), 0u);
    Step();  // not writable in this step: congested
    Step();
    Step();
    const std::string warning = "congested, " + std::to_string(Buffered()) + " bytes buffered";
    EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "congested"), 1u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, warning), 1u);

    // Each step sees the socket writable (the test waits for it), so congestion is not reported
    // again while the rest drains.
    std::string got;
    for (int i = 0; i < 100000 && got.size() < block.size(); ++i)
    {
        got += pair.Drain();
        pollfd writable{pair.writer.handle, POLLOUT, 0};
        poll(&writable, 1, 1000);
        Step();
    }
    EXPECT_EQ(got.size(), block.size());
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "Socket congestion cleared after "), 1u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "congested"), 1u);
}

TEST_F(AsyncSender, WriteErrorOfAClosingSenderReachesTheCloseCallback)
{
    Make(&listener);
    ASSERT_TRUE(RuxAsyncSenderSend(&sender, "doomed", 6));
    RuxAsyncSenderShutDown(&sender);
    pair.Abort();
    for (int i = 0; i < 100 && closes.empty(); ++i) Step();
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_NE(closes[0], RUX_SOCKET_OK);
    EXPECT_FALSE(RuxAsyncSenderSend(&sender, "x", 1));
}

// Socket buffer sizes for the threaded stream below.
class AsyncSenderStream : public ::testing::WithParamInterface<int>, public AsyncSender
{
protected:
    AsyncSenderStream() : AsyncSender(GetParam()) {}
};

// The engine's write, and the listener changes around it, run without the sender's mutex: two
// threads append while an engine thread writes, and the independent reader gets every record whole,
// each thread's in its order. Through small socket buffers the sender's buffer grows and rarely
// drains; through the system's the engine drains it after most sends, so that nearly every send
// arms the listener again while the engine may be clearing it.
TEST_P(AsyncSenderStream, AppendsFromTwoThreadsWhileTheEngineWritesArriveWholeAndInOrder)
{
    Make(&listener);
    constexpr uint32_t kRecords = 600;
    std::atomic<bool> stop{false};
    std::thread engineThread(
        [&]
        {
            while (!stop)
                RuxSocketEngineExecute(&engine, RuxTimeGetCurrentMonotonicTime() + 1000000);
        });
    // Record: thread, number (both 32-bit), payload length (16-bit), payload of the thread's byte.
    auto appender = [&](uint8_t thread)
    {
        for (uint32_t n = 0; n < kRecords; ++n)
        {
            const uint16_t length = static_cast<uint16_t>(1 + (n * 977 + thread * 131) % 3000);
            std::string record(10 + length, static_cast<char>('a' + thread));
            for (int i = 0; i < 4; ++i)
            {
                record[i] = static_cast<char>(i == 0 ? thread : 0);
                record[4 + i] = static_cast<char>((n >> (8 * i)) & 0xFF);
            }
            record[8] = static_cast<char>(length & 0xFF);
            record[9] = static_cast<char>(length >> 8);
            EXPECT_TRUE(RuxAsyncSenderSend(&sender, record.data(), record.size()));
        }
    };
    std::thread first(appender, 0), second(appender, 1);
    std::string got;
    uint32_t next[2] = {0, 0};
    size_t parsed = 0;
    bool whole = true;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (whole && (next[0] < kRecords || next[1] < kRecords) &&
           std::chrono::steady_clock::now() < end)
    {
        pollfd readable{pair.reader, POLLIN, 0};
        poll(&readable, 1, 10);
        got += pair.Drain();
        while (whole && got.size() - parsed >= 10)
        {
            const auto* r = reinterpret_cast<const uint8_t*>(got.data() + parsed);
            const uint32_t thread = r[0] | r[1] << 8 | r[2] << 16 | uint32_t{r[3]} << 24;
            const uint32_t number = r[4] | r[5] << 8 | r[6] << 16 | uint32_t{r[7]} << 24;
            const size_t length = r[8] | r[9] << 8;
            if (got.size() - parsed < 10 + length)
                break;
            whole = thread < 2 && number == next[thread] &&
                    got.compare(parsed + 10, length, std::string(length, 'a' + thread)) == 0;
            EXPECT_TRUE(whole) << "record at " << parsed << ": thread " << thread << " number "
                               << number;
            next[thread & 1]++;
            parsed += 10 + length;
        }
    }
    first.join();
    second.join();
    stop = true;
    engineThread.join();
    EXPECT_EQ(next[0], kRecords);
    EXPECT_EQ(next[1], kRecords);
    EXPECT_EQ(parsed, got.size());
    EXPECT_EQ(Buffered(), 0u);
}
INSTANTIATE_TEST_SUITE_P(SocketBuffers, AsyncSenderStream, ::testing::Values(8192, 0),
                         [](const ::testing::TestParamInfo<int>& info)
                         { return info.param ? "Small" : "SystemDefault"; });
}  // namespace
